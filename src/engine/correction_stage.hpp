#pragma once

namespace tarnovel {

// The Layer 2 stage a running correction reports.
enum class CorrectionStage {
    warmingUp,   // the language model is being loaded for this run
    correcting,  // the language model is about to run over the text
};

}  // namespace tarnovel
