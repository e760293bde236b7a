/*
 * Turns a position into rotary angles and rotates a head by them. inverseFrequencies is computed
 * once per head size. angles gives one position's cosines and sines, which applyAngles can then
 * use for any number of heads. apply does both steps for a single head.
 */
#include "lm/rotary.hpp"

#include <cmath>

namespace tarnovel::Rotary {

std::vector<double> inverseFrequencies(int headDim, double theta)
{
    std::vector<double> frequencies;
    for (int i = 0; i < headDim / 2; ++i)
        frequencies.push_back(1.0 / std::pow(theta, 2.0 * i / static_cast<double>(headDim)));
    return frequencies;
}

void angles(int position, const std::vector<double>& inverseFrequencies, float* cosines, float* sines)
{
    for (std::size_t i = 0; i < inverseFrequencies.size(); ++i) {
        const double angle = position * inverseFrequencies[i];
        cosines[i] = static_cast<float>(std::cos(angle));
        sines[i] = static_cast<float>(std::sin(angle));
    }
}

void applyAngles(float* head, int headDim, const float* cosines, const float* sines)
{
    const int half = headDim / 2;
    for (int i = 0; i < half; ++i) {
        const float a = head[i];
        const float b = head[i + half];
        // At position 0 every cosine is 1 and every sine 0, so the head comes out unchanged.
        head[i] = a * cosines[i] - b * sines[i];
        head[i + half] = b * cosines[i] + a * sines[i];
    }
}

void apply(float* head, int headDim, int position, const std::vector<double>& inverseFrequencies)
{
    std::vector<float> cosines(inverseFrequencies.size()), sines(inverseFrequencies.size());
    angles(position, inverseFrequencies, cosines.data(), sines.data());
    applyAngles(head, headDim, cosines.data(), sines.data());
}

}  // namespace tarnovel::Rotary
