/*
 * Turns a model state or error into the user's headline and detail texts, each looked up through
 * QCoreApplication::translate in the ModelStatusText context, with byte counts formatted in the
 * user's locale. A failed state's headline is the error's own headline, so both paths give the
 * same words for each error kind.
 */
#include "models/model_status_text.hpp"

#include <QCoreApplication>
#include <QLocale>

namespace tarnovel::ModelStatusText {
QString formattedBytes(std::int64_t bytes) {
    // One decimal place and SI units (powers of 1000) in the default locale's number format, so
    // 818'151'921 bytes comes out as about 818.2 MB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString headline(const ModelState& state) {
    switch (state.kind()) {
        case ModelState::Kind::downloading:
            return QCoreApplication::translate("ModelStatusText", "Downloading… %1 of %2")
                .arg(formattedBytes(state.download().received), formattedBytes(state.download().total));
        case ModelState::Kind::ready: return QCoreApplication::translate("ModelStatusText", "Model installed");
        case ModelState::Kind::failed: return headline(state.error());
        case ModelState::Kind::absent: return QCoreApplication::translate("ModelStatusText", "Not downloaded yet");
        case ModelState::Kind::verifying: return QCoreApplication::translate("ModelStatusText", "Checking the download…");
    }
    // Reached only if kind() holds a value outside the listed cases; the result is then an empty
    // string.
    return {};
}

QString headline(const ModelError& error) {
    switch (error.kind) {
        case ModelError::Kind::insufficientDiskSpace: return QCoreApplication::translate("ModelStatusText", "Not enough disk space");
        case ModelError::Kind::network: return QCoreApplication::translate("ModelStatusText", "Download failed");
        case ModelError::Kind::cannotWrite: return QCoreApplication::translate("ModelStatusText", "Couldn't save the model");
        case ModelError::Kind::hashMismatch: return QCoreApplication::translate("ModelStatusText", "The download was corrupted");
        case ModelError::Kind::notConfigured: return QCoreApplication::translate("ModelStatusText", "No model download is configured");
    }
    return {};
}

// Only insufficientDiskSpace and hashMismatch insert values: the error's needed and available byte
// counts, or the display name. The other kinds ignore both the error's fields and displayName.
QString detail(const ModelError& error, const QString& displayName) {
    switch (error.kind) {
        case ModelError::Kind::insufficientDiskSpace:
            return QCoreApplication::translate("ModelStatusText", "The model needs %1, but only %2 is free. Free up some space and try again.")
                .arg(formattedBytes(error.needed), formattedBytes(error.available));
        case ModelError::Kind::network:
            return QCoreApplication::translate("ModelStatusText", "Check your internet connection and try again. The download picks up where it stopped.");
        case ModelError::Kind::cannotWrite: return QCoreApplication::translate("ModelStatusText", "The model couldn't be saved. Try downloading it again.");
        case ModelError::Kind::hashMismatch:
            return QCoreApplication::translate("ModelStatusText", "The file did not match what %1 expected, so it was discarded. Try downloading it again.")
                .arg(displayName);
        case ModelError::Kind::notConfigured:
            return QCoreApplication::translate("ModelStatusText", "This build corrects with its dictionary and context model; it has no language model to download.");
    }
    return {};
}

// Used in place of the absent or notConfigured texts when the build has no model download
// configured, as chosen in ModelStatusView::rebuild.
QString withoutModelHeadline() {
    return QCoreApplication::translate("ModelStatusText", "Corrects with its dictionary and context model");
}

QString withoutModelDetail() {
    return QCoreApplication::translate("ModelStatusText", "This build has no language model to download, and needs none.");
}

}  // namespace tarnovel::ModelStatusText
