#pragma once

namespace tarnovel {

// Whether the element that held the selection can take the corrected text back.
enum class Editability {
    editable,  // the text can be pasted back
    readOnly,  // it answered, but nothing can be written: the result is left on the clipboard
    unknown,   // nothing could be learned: treated like `editable`
};

// "editable", "readOnly" or "unknown", as log lines name them.
const char* caseName(Editability editability);

}  // namespace tarnovel
