#!/usr/bin/env python3
"""Writes Tink.wav: the short bright tick played when dictation starts or stops.

Two bell-like partials with a 2 ms attack and a fast exponential decay,
130 ms long, 44.1 kHz, 16-bit mono. Run from this folder to regenerate.
"""
import math
import struct
import wave

RATE = 44100
LENGTH = 0.13
PARTIALS = [(2637.0, 0.55), (3951.0, 0.25), (5274.0, 0.08)]  # frequency (Hz), amplitude

frames = bytearray()
count = int(RATE * LENGTH)
for n in range(count):
    t = n / RATE
    attack = min(1.0, t / 0.002)
    decay = math.exp(-t * 38.0)
    sample = sum(a * math.sin(2 * math.pi * f * t) for f, a in PARTIALS) * attack * decay
    frames += struct.pack("<h", int(max(-1.0, min(1.0, sample)) * 32767 * 0.8))

with wave.open("Tink.wav", "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(bytes(frames))
