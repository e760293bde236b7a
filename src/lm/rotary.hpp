#pragma once

#include <vector>

// Rotary position embedding over the two halves of a head: element i pairs with element
// i + headDim/2 and turns by position * theta^(-2i/headDim).
namespace tarnovel::Rotary {

std::vector<double> inverseFrequencies(int headDim, double theta);
void apply(float* head, int headDim, int position, const std::vector<double>& inverseFrequencies);

// The cosines and sines of one position (headDim / 2 each), shared by every head and layer.
void angles(int position, const std::vector<double>& inverseFrequencies, float* cosines, float* sines);
void applyAngles(float* head, int headDim, const float* cosines, const float* sines);

}  // namespace tarnovel::Rotary
