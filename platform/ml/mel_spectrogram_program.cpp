/*
 * Turns a fixed window of audio into normalised log-mel features. The constructor checks the sizes
 * from the manifest and prepares three tables: the window function, a cosine and sine basis, and
 * the mel filter bank. run() then cuts the audio into overlapping frames and takes blocks of them
 * through two matrix products, in parallel, with each block filling its own columns of the shared
 * result. The final scaling depends on the maximum of the whole window, so it has to wait until
 * every block is done.
 */
#include "platform/ml/mel_spectrogram_program.h"

#include <algorithm>
#include <cmath>

#include <cblas.h>

#include "platform/ml/compute_pool.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/ml_kernels.h"

namespace murmelo {

namespace {

int optionalDimension(const ModelManifest& manifest, const char* key, int fallback) {
    return manifest.dimensions.count(key) ? manifest.dimension(key) : fallback;
}

// The scale is linear up to 1000 Hz, at 200/3 Hz per mel, and logarithmic above, where 27 mels
// span a factor of 6.4. The two parts meet at 15 mel; 6400 Hz gives 15 + 27 = 42.
double hzToMel(double hz) {
    const double fSp = 200.0 / 3.0;
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    return hz >= minLogHz ? minLogMel + std::log(hz / minLogHz) / logStep : hz / fSp;
}

// Inverse of hzToMel(); its constants must stay equal to the ones there, or the filter edges move.
double melToHz(double mel) {
    const double fSp = 200.0 / 3.0;
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    return mel >= minLogMel ? minLogHz * std::exp(logStep * (mel - minLogMel)) : fSp * mel;
}

}  // namespace

// Builds one triangular filter per row, [melBins, bins]. The edges are evenly spaced in mel, and
// each filter spans three consecutive points, so neighbours overlap and melBins + 2 points are
// needed.
std::vector<float> MelSpectrogramProgram::melFilterBank(int sampleRate, int fftLength, int melBins) {
    const int bins = fftLength / 2 + 1;
    std::vector<double> fftFrequencies(static_cast<std::size_t>(bins));
    // Bins run evenly from 0 to half the sample rate: 16000 Hz and a length of 400 give 201 bins,
    // 40 Hz apart.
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
        // Gives each triangle an area of 1 over frequency, so that the wider filters at high
        // frequencies do not yield larger values just for their width.
        const double norm = 2.0 / (right - left);
        for (int k = 0; k < bins; ++k) {
            const double f = fftFrequencies[static_cast<std::size_t>(k)];
            const double lower = (f - left) / (center - left);
            const double upper = (right - f) / (right - center);
            // The smaller of the two slopes forms the triangle, and it is negative outside it,
            // hence the clamp. With edges 100 and 400 and centre 200, 300 Hz has slopes 2 and 0.5
            // and gets 0.5 * norm.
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
    // The half-frame of padding must be shorter than the audio, so that mirroring once around an
    // end always lands on an existing sample.
    if (fftLength_ < 4 || fftLength_ > 16384 || hopLength_ > fftLength_ || windowSamples_ <= fftLength_ / 2 ||
        windowSamples_ > 16000 * 3600 || melBins_ > 1024 || frames_ < 1) {
        throw MLError("Model manifest: mel front end needs 4 <= fftLength <= 16384, hopLength <= fftLength, "
                      "fftLength / 2 < windowSamples <= one hour and at most 1024 mel bins");
    }
    requireFeature(manifest, true, "audio", {windowSamples_});
    requireFeature(manifest, false, "melspectrogram_features", {1, melBins_, 1, frames_});
    window_.resize(static_cast<std::size_t>(fftLength_));
    for (int n = 0; n < fftLength_; ++n) {
        // A periodic Hann window: the divisor is fftLength_, not fftLength_ - 1. For 400 samples
        // it starts at 0 and peaks at 1 for n = 200.
        window_[static_cast<std::size_t>(n)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * n / fftLength_));
    }
    // Row n holds the cosines of all bins, then their negated sines, so one real matrix product
    // yields the real and imaginary parts of a frame's spectrum side by side.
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

ModelProgram::Outputs MelSpectrogramProgram::run(const std::map<std::string, MLMultiArray>& inputs,
                                                 const MLPredictionOptions& options) const {
    std::vector<float> converted;
    const float* audio = kernels::floatValues(inputs.at("audio"), converted);
    const int pad = fftLength_ / 2;
    const int n = windowSamples_;
    // Sample i of the signal with reflect padding of `pad` samples at both
    // ends: the samples mirrored around the first and the last one.
    auto sample = [&](int i) {
        const int j = i - pad;
        // The edge sample itself is not repeated: j = -1 reads sample 1, and at the other end j =
        // n reads sample n - 2.
        if (j < 0) return audio[static_cast<std::size_t>(std::min(-j, n - 1))];
        if (j >= n) return audio[static_cast<std::size_t>(std::max(2 * (n - 1) - j, 0))];
        return audio[static_cast<std::size_t>(j)];
    };
    // Blocks of frames, each on one thread from the windowed samples to its
    // log-mel values: only a block's spectrum and power are ever held, never
    // those of the whole window. The log-mel values go straight into the
    // output's [melBins, frames] layout. Once the stop is asked for, the
    // blocks not yet begun are left out and the run ends stopped: on a busy
    // machine the window's spectrum is a good part of a second's work.
    constexpr int framesPerBlock = 64;
    // Rounded up so that a partial block counts: 3000 frames make 47 blocks, the last with 56
    // frames.
    const int blocks = (frames_ + framesPerBlock - 1) / framesPerBlock;
    std::vector<float> features(static_cast<std::size_t>(melBins_) * frames_);
    // One slot per block, so that threads record their maxima without a lock.
    std::vector<float> blockMaxima(static_cast<std::size_t>(blocks), -INFINITY);
    kernels::useCallingThreadForBlas();
    parallelFor(static_cast<std::size_t>(blocks), [&](std::size_t block) {
        if (options.stop.stop_requested()) return;
        const int first = static_cast<int>(block) * framesPerBlock;
        const int count = std::min(framesPerBlock, frames_ - first);
        const std::size_t bins = static_cast<std::size_t>(bins_);
        std::vector<float> frames(static_cast<std::size_t>(count) * fftLength_);
        std::vector<float> spectrum(static_cast<std::size_t>(count) * 2 * bins);
        std::vector<float> mel(static_cast<std::size_t>(count) * melBins_);
        for (int f = 0; f < count; ++f) {
            const int begin = (first + f) * hopLength_;
            float* target = frames.data() + static_cast<std::size_t>(f) * fftLength_;
            // begin counts from the start of the padding, so the audio offset is begin - pad.
            // Frames wholly inside the audio skip the mirroring; with the default sizes only
            // frames 0, 1 and 2999 need it.
            if (begin >= pad && begin + fftLength_ <= pad + n) {
                const float* source = audio + (begin - pad);
                for (int i = 0; i < fftLength_; ++i) target[i] = source[i] * window_[static_cast<std::size_t>(i)];
            } else {
                for (int i = 0; i < fftLength_; ++i) target[i] = sample(begin + i) * window_[static_cast<std::size_t>(i)];
            }
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, count, 2 * bins_, fftLength_, 1.0f, frames.data(), fftLength_,
                    basis_.data(), 2 * bins_, 0.0f, spectrum.data(), 2 * bins_);
        // The power spectrum in place of each frame's cosine half.
        for (int f = 0; f < count; ++f) {
            float* s = spectrum.data() + static_cast<std::size_t>(f) * 2 * bins;
            // Works in place because s[k] is read before it is overwritten and the sine half is
            // left untouched.
            for (std::size_t k = 0; k < bins; ++k) s[k] = s[k] * s[k] + s[bins + k] * s[bins + k];
        }
        // The row stride stays 2 * bins_ while only bins_ columns are read, which steps over the
        // sine halves left in the buffer.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, count, melBins_, bins_, 1.0f, spectrum.data(), 2 * bins_,
                    filters_.data(), bins_, 0.0f, mel.data(), melBins_);
        float maximum = -INFINITY;
        for (int f = 0; f < count; ++f) {
            for (int m = 0; m < melBins_; ++m) {
                // The lower bound keeps silence from reaching log10(0); its value becomes -10.
                const float v = std::log10(std::max(mel[static_cast<std::size_t>(f) * melBins_ + m], 1e-10f));
                // mel is ordered by frame and features by mel bin, so this also transposes. Blocks
                // cover different frames and therefore never write the same element.
                features[static_cast<std::size_t>(m) * frames_ + first + f] = v;
                maximum = std::max(maximum, v);
            }
        }
        blockMaxima[block] = maximum;
    });
    // Must come before the features are used: blocks skipped after a stop left zeros in them.
    if (options.stop.stop_requested()) throw MLPredictionStopped();
    // Values more than 8 below the maximum, eight powers of ten in power, are raised to that
    // floor. With a maximum of 0 the results run from -1 to 1; in complete silence every value is
    // -10 and becomes -1.5.
    const float floor = *std::max_element(blockMaxima.begin(), blockMaxima.end()) - 8.0f;
    for (float& v : features) v = (std::max(v, floor) + 4.0f) / 4.0f;
    // Counts two operations per multiply-add of the two matrix products; windowing, powers and
    // logarithms are left out.
    kernels::addFlops(2.0 * frames_ * fftLength_ * 2 * bins_ + 2.0 * frames_ * bins_ * melBins_);
    Outputs outputs;
    outputs.emplace("melspectrogram_features", std::move(features));
    return outputs;
}

}  // namespace murmelo
