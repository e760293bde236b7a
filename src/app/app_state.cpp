/*
 * Each setter stores its value before emitting, so a slot connected to the signal reads the new
 * value.
 */
#include "app/app_state.hpp"

namespace tarnovel {

void AppState::setStatus(Status status) {
    status_ = status;
    emit statusChanged();
}

void AppState::setLastErrorMessage(std::optional<std::string> message) {
    lastErrorMessage_ = std::move(message);
    emit lastErrorMessageChanged();
}

}  // namespace tarnovel
