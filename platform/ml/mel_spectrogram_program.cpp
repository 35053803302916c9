#include "platform/ml/mel_spectrogram_program.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/ml_error.h"
#include "platform/ml/ml_kernels.h"

namespace murmelo {

namespace {

int optionalDimension(const ModelManifest& manifest, const char* key, int fallback) {
    return manifest.dimensions.count(key) ? manifest.dimension(key) : fallback;
}

double hzToMel(double hz) {
    const double fSp = 200.0 / 3.0;
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    return hz >= minLogHz ? minLogMel + std::log(hz / minLogHz) / logStep : hz / fSp;
}

double melToHz(double mel) {
    const double fSp = 200.0 / 3.0;
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    return mel >= minLogMel ? minLogHz * std::exp(logStep * (mel - minLogMel)) : fSp * mel;
}

}  // namespace

std::vector<float> MelSpectrogramProgram::melFilterBank(int sampleRate, int fftLength, int melBins) {
    const int bins = fftLength / 2 + 1;
    std::vector<double> fftFrequencies(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) fftFrequencies[static_cast<std::size_t>(k)] = k * (sampleRate / 2.0) / (bins - 1);
    const double minMel = hzToMel(0.0);
    const double maxMel = hzToMel(sampleRate / 2.0);
    std::vector<double> melPoints(static_cast<std::size_t>(melBins) + 2);
    for (int i = 0; i < melBins + 2; ++i) {
        melPoints[static_cast<std::size_t>(i)] = melToHz(minMel + (maxMel - minMel) * i / (melBins + 1));
    }
    std::vector<float> filters(static_cast<std::size_t>(melBins) * bins, 0.0f);
    for (int m = 0; m < melBins; ++m) {
        const double left = melPoints[static_cast<std::size_t>(m)];
        const double center = melPoints[static_cast<std::size_t>(m) + 1];
        const double right = melPoints[static_cast<std::size_t>(m) + 2];
        const double norm = 2.0 / (right - left);
        for (int k = 0; k < bins; ++k) {
            const double f = fftFrequencies[static_cast<std::size_t>(k)];
            const double lower = (f - left) / (center - left);
            const double upper = (right - f) / (right - center);
            filters[static_cast<std::size_t>(m) * bins + k] = static_cast<float>(std::max(0.0, std::min(lower, upper)) * norm);
        }
    }
    return filters;
}

MelSpectrogramProgram::MelSpectrogramProgram(const ModelManifest& manifest)
    : sampleRate_(optionalDimension(manifest, "sampleRate", 16000)),
      windowSamples_(optionalDimension(manifest, "windowSamples", 480000)),
      fftLength_(optionalDimension(manifest, "fftLength", 400)),
      hopLength_(optionalDimension(manifest, "hopLength", 160)),
      melBins_(manifest.dimension("melBins")),
      frames_(windowSamples_ / hopLength_),
      bins_(fftLength_ / 2 + 1) {
    if (fftLength_ < 4 || fftLength_ > 16384 || hopLength_ > fftLength_ || windowSamples_ <= fftLength_ / 2 ||
        windowSamples_ > 16000 * 3600 || melBins_ > 1024 || frames_ < 1) {
        throw MLError("Model manifest: mel front end needs 4 <= fftLength <= 16384, hopLength <= fftLength, "
                      "fftLength / 2 < windowSamples <= one hour and at most 1024 mel bins");
    }
    requireFeature(manifest, true, "audio", {windowSamples_});
    requireFeature(manifest, false, "melspectrogram_features", {1, melBins_, 1, frames_});
    window_.resize(static_cast<std::size_t>(fftLength_));
    for (int n = 0; n < fftLength_; ++n) {
        window_[static_cast<std::size_t>(n)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * n / fftLength_));
    }
    basis_.resize(static_cast<std::size_t>(fftLength_) * 2 * bins_);
    for (int n = 0; n < fftLength_; ++n) {
        for (int k = 0; k < bins_; ++k) {
            // Reduce the phase exactly in integers before the trigonometry.
            const double phase = 2.0 * M_PI * static_cast<double>((static_cast<long long>(k) * n) % fftLength_) / fftLength_;
            basis_[static_cast<std::size_t>(n) * 2 * bins_ + k] = static_cast<float>(std::cos(phase));
            basis_[static_cast<std::size_t>(n) * 2 * bins_ + bins_ + k] = static_cast<float>(-std::sin(phase));
        }
    }
    filters_ = melFilterBank(sampleRate_, fftLength_, melBins_);
}

std::map<std::string, std::vector<float>> MelSpectrogramProgram::run(const std::map<std::string, MLMultiArray>& inputs) const {
    const std::vector<float> audio = kernels::readFloats(inputs.at("audio"));
    const int pad = fftLength_ / 2;
    const int n = windowSamples_;
    // Reflect padding: the samples mirrored around the first and the last one.
    std::vector<float> padded(static_cast<std::size_t>(n) + 2 * pad);
    for (int i = 0; i < n; ++i) padded[static_cast<std::size_t>(pad + i)] = audio[static_cast<std::size_t>(i)];
    for (int j = 1; j <= pad; ++j) {
        padded[static_cast<std::size_t>(pad - j)] = audio[static_cast<std::size_t>(std::min(j, n - 1))];
        padded[static_cast<std::size_t>(pad + n - 1 + j)] = audio[static_cast<std::size_t>(std::max(n - 1 - j, 0))];
    }
    std::vector<float> frames(static_cast<std::size_t>(frames_) * fftLength_);
    for (int f = 0; f < frames_; ++f) {
        const float* source = padded.data() + static_cast<std::size_t>(f) * hopLength_;
        float* target = frames.data() + static_cast<std::size_t>(f) * fftLength_;
        for (int i = 0; i < fftLength_; ++i) target[i] = source[i] * window_[static_cast<std::size_t>(i)];
    }
    std::vector<float> spectrum(static_cast<std::size_t>(frames_) * 2 * bins_);
    kernels::matmul(frames.data(), frames_, fftLength_, basis_.data(), 2 * bins_, false, spectrum.data());
    std::vector<float> power(static_cast<std::size_t>(frames_) * bins_);
    for (int f = 0; f < frames_; ++f) {
        const float* s = spectrum.data() + static_cast<std::size_t>(f) * 2 * bins_;
        for (int k = 0; k < bins_; ++k) {
            power[static_cast<std::size_t>(f) * bins_ + k] = s[k] * s[k] + s[bins_ + k] * s[bins_ + k];
        }
    }
    std::vector<float> mel(static_cast<std::size_t>(frames_) * melBins_);
    kernels::linear(power.data(), frames_, bins_, filters_.data(), nullptr, melBins_, mel.data());
    float maximum = -INFINITY;
    for (float& v : mel) {
        v = std::log10(std::max(v, 1e-10f));
        maximum = std::max(maximum, v);
    }
    std::vector<float> features(static_cast<std::size_t>(melBins_) * frames_);
    for (int f = 0; f < frames_; ++f) {
        for (int m = 0; m < melBins_; ++m) {
            const float v = std::max(mel[static_cast<std::size_t>(f) * melBins_ + m], maximum - 8.0f);
            features[static_cast<std::size_t>(m) * frames_ + f] = (v + 4.0f) / 4.0f;
        }
    }
    return {{"melspectrogram_features", std::move(features)}};
}

}  // namespace murmelo
