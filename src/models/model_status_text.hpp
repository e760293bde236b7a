#pragma once

#include "models/model_error.hpp"
#include "models/model_state.hpp"

#include <QString>

#include <cstdint>

// The user texts of the model's state and errors. Each is a translation key (the English text)
// looked up in the "ModelStatusText" context; inserted values stand as %1, %2 in the key.
namespace tarnovel::ModelStatusText {

QString headline(const ModelState& state);
QString headline(const ModelError& error);
// `displayName` is the application's display name, which one detail names.
QString detail(const ModelError& error, const QString& displayName);

// A build without a model download corrects without the language model, which is its
// working state, not a fault: the headline and the detail that say so.
QString withoutModelHeadline();
QString withoutModelDetail();

// A byte count in decimal units as files are shown ("818.2 MB").
QString formattedBytes(std::int64_t bytes);

}  // namespace tarnovel::ModelStatusText
