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

void apply(float* head, int headDim, int position, const std::vector<double>& inverseFrequencies)
{
    const int half = headDim / 2;
    for (int i = 0; i < half; ++i) {
        const double angle = position * inverseFrequencies[static_cast<std::size_t>(i)];
        const float c = static_cast<float>(std::cos(angle));
        const float s = static_cast<float>(std::sin(angle));
        const float a = head[i];
        const float b = head[i + half];
        head[i] = a * c - b * s;
        head[i + half] = b * c + a * s;
    }
}

}  // namespace tarnovel::Rotary
