#pragma once
// Sinc and the window functions of the resampling filters (the picture
// converter's scalers and the audio sample-rate converters), with the
// identifier that keys their cache of computed filter tables.
#include <cstdint>

using WindowFunction = double (*)(double x);

// 1 for x = 0, else sin(x) / x.
double Sinc(double x);

// The four non-rectangular windows are 0 outside [-pi, pi].
double HannWindow(double x);         // 0.5 + 0.5 cos x
double HammingWindow(double x);      // 0.54 + 0.46 cos x
double BlackmanWindow(double x);     // 0.42 + 0.5 cos x + 0.08 cos 2x
double RectangularWindow(double x);  // 1
double SincWindow(double x);         // sin x / x

// Hann 1, Hamming 2, Blackman 3, rectangular 4, sinc window 5: the same on
// every run. Any other function gets a number made from its address
// (b = high 32 bits XOR low 32 bits; ((b XOR 0x780000) AND 0xFFFFFFF6) XOR
// (b << 19), OR 6), which never collides with 1 to 5.
int32_t GetWindowFunctionId(WindowFunction function);
