#include "workflow/text_capture_service.hpp"

namespace tarnovel {

const char* caseName(Editability editability) {
    switch (editability) {
        case Editability::editable: return "editable";
        case Editability::readOnly: return "readOnly";
        case Editability::unknown: return "unknown";
    }
    return "unknown";
}

std::string describe(const TextCaptureError& error) {
    switch (error.kind) {
        case TextCaptureError::Kind::axError: return "axError(" + std::to_string(error.code) + ")";
        case TextCaptureError::Kind::notTrusted: return "notTrusted";
        case TextCaptureError::Kind::noFocusedElement: return "noFocusedElement";
        case TextCaptureError::Kind::noSelection: return "noSelection";
    }
    return "unknown";
}

TextCaptureService::TextCaptureService() = default;
TextCaptureService::TextCaptureService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

CaptureResult TextCaptureService::captureSelectedText() const {
    return CaptureFailure{TextCaptureError::notTrusted(), std::nullopt};
}

}  // namespace tarnovel
