#include "platform/a11y/atspi_accessibility.hpp"

#include "platform/a11y/selection_extent.hpp"

#include "platform/log/system_log.hpp"

#include <atspi/atspi.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnovel::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Unref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using Ref = std::unique_ptr<AtspiAccessible, Unref>;
using StateRef = std::unique_ptr<AtspiStateSet, Unref>;

}  // namespace

// One conversation with one application. An application that lets one call run into the
// timeout is not asked again: every later question gets no answer at once, so a capture
// waits for at most one timeout, however many questions it has.
class AtspiAccessibility::Conversation final {
public:
    // Runs `call` (which gets an error slot) unless the application has stopped answering.
    template <typename Result, typename Call>
    std::optional<Result> ask(Call&& call) {
        if (silent_) return std::nullopt;
        GError* error = nullptr;
        const auto started = Clock::now();
        Result result = call(&error);
        // Some calls report no error on a timeout (they hand back an empty answer): the
        // time they took tells.
        const bool timedOut = Clock::now() - started >= AtspiAccessibility::callTimeout * 9 / 10;
        if (error != nullptr) {
            // Other errors (a method the application lacks, an object gone) stop only this call.
            g_error_free(error);
            if (timedOut) {
                silent_ = true;
                SystemLog::write("[Tarnovel] the application does not answer accessibility requests");
            }
            return std::nullopt;
        }
        if (timedOut) {
            silent_ = true;
            SystemLog::write("[Tarnovel] the application does not answer accessibility requests");
        }
        return result;
    }

    StateRef states(AtspiAccessible* object) {
        if (silent_) return nullptr;
        const auto started = Clock::now();
        StateRef set(atspi_accessible_get_state_set(object));
        if (Clock::now() - started >= AtspiAccessibility::callTimeout * 9 / 10) {
            silent_ = true;
            SystemLog::write("[Tarnovel] the application does not answer accessibility requests");
            return nullptr;
        }
        return set;
    }

    bool silent() const { return silent_; }

private:
    bool silent_ = false;
};

namespace {

using Conversation = AtspiAccessibility::Conversation;

bool hasState(AtspiStateSet* set, AtspiStateType state) { return set != nullptr && atspi_state_set_contains(set, state); }

Ref child(Conversation& talk, AtspiAccessible* parent, int index) {
    auto found = talk.ask<AtspiAccessible*>([&](GError** error) { return atspi_accessible_get_child_at_index(parent, index, error); });
    return Ref(found.value_or(nullptr));
}

int childCount(Conversation& talk, AtspiAccessible* parent) {
    return talk.ask<int>([&](GError** error) { return atspi_accessible_get_child_count(parent, error); }).value_or(0);
}

struct Range {
    int start = 0;
    int end = 0;
};

// The first selection of a text; none when it has none or did not answer.
std::optional<Range> selection(Conversation& talk, AtspiText* text) {
    const int count = talk.ask<int>([&](GError** error) { return atspi_text_get_n_selections(text, error); }).value_or(0);
    if (count <= 0) return std::nullopt;
    auto range = talk.ask<AtspiRange*>([&](GError** error) { return atspi_text_get_selection(text, 0, error); });
    if (!range || *range == nullptr) return std::nullopt;
    const Range result{(*range)->start_offset, (*range)->end_offset};
    g_free(*range);
    return result;
}

// Roles of one block of a longer text, beside other blocks: what a document is made of.
bool isTextBlock(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADING:
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_BLOCK_QUOTE:
        case ATSPI_ROLE_CAPTION:
        case ATSPI_ROLE_FOOTNOTE: return true;
        default: return false;
    }
}

// The text attributes that are formatting, by name; a hash table of AT-SPI's, which is freed.
// The marks of a spelling checker and the language are not formatting.
using Attributes = std::map<std::string, std::string>;
Attributes formatting(GHashTable* table) {
    Attributes attributes;
    if (table == nullptr) return attributes;
    GHashTableIter iterator;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&iterator, table);
    while (g_hash_table_iter_next(&iterator, &key, &value)) {
        const std::string name = key != nullptr ? static_cast<const char*>(key) : "";
        if (name == "invalid" || name == "language" || name == "text-spelling") continue;
        attributes[name] = value != nullptr ? static_cast<const char*>(value) : "";
    }
    g_hash_table_unref(table);
    return attributes;
}

class AtspiElement final : public AccessibleElement {
public:
    AtspiElement(std::shared_ptr<Conversation> talk, Ref element, Ref window)
        : talk_(std::move(talk)), element_(std::move(element)), window_(std::move(window)) {}

    std::optional<QRect> windowFrame() override {
        AtspiComponent* component = atspi_accessible_get_component_iface(window_.get());
        if (component == nullptr) return std::nullopt;
        // Screen coordinates of AT-SPI are the X root's: origin top-left, y down.
        auto rect = talk_->ask<AtspiRect*>([&](GError** error) {
            return atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, error);
        });
        g_object_unref(component);
        if (!rect || *rect == nullptr) return std::nullopt;
        const QRect frame((*rect)->x, (*rect)->y, (*rect)->width, (*rect)->height);
        g_free(*rect);
        if (frame.width() <= 0 || frame.height() <= 0) return std::nullopt;
        return frame;
    }

    std::optional<bool> isEditable() override {
        AtspiText* text = atspi_accessible_get_text_iface(element_.get());
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(element_.get());
        const bool hasText = text != nullptr, hasEditable = editable != nullptr;
        if (text != nullptr) g_object_unref(text);
        if (editable != nullptr) g_object_unref(editable);
        if (!hasText && !hasEditable) return std::nullopt;
        StateRef states = talk_->states(element_.get());
        if (!states) return std::nullopt;
        // The states decide: a read-only field may still offer the editable interface, and a
        // browser's fields offer only the text one. The text goes back by a paste either way.
        return hasState(states.get(), ATSPI_STATE_EDITABLE) && !hasState(states.get(), ATSPI_STATE_READ_ONLY);
    }

    std::optional<QString> selectedText() override {
        range_.reset();
        AtspiText* text = atspi_accessible_get_text_iface(element_.get());
        if (text == nullptr) return std::nullopt;
        std::optional<QString> result;
        const std::optional<Range> range = selection(*talk_, text);
        if (range && range->end > range->start) {
            auto bytes = talk_->ask<gchar*>([&](GError** error) { return atspi_text_get_text(text, range->start, range->end, error); });
            if (bytes && *bytes != nullptr) {
                QString selected = QString::fromUtf8(*bytes);
                g_free(*bytes);
                if (!selected.isEmpty()) {
                    result = std::move(selected);
                    range_ = range;
                }
            }
        }
        g_object_unref(text);
        return result;
    }

    std::optional<bool> selectionIsWhole() override {
        if (!range_) return std::nullopt;
        AtspiText* text = atspi_accessible_get_text_iface(element_.get());
        if (text == nullptr) return std::nullopt;
        const auto count = talk_->ask<int>([&](GError** error) { return atspi_text_get_character_count(text, error); });
        g_object_unref(text);
        if (!count) return std::nullopt;
        const bool fromStart = range_->start <= 0, toEnd = range_->end >= *count;
        // Inside the element on both sides: all there is, without asking its neighbours.
        if (!fromStart && !toEnd) return true;

        // Otherwise it may go on into the element before or after it, which then has a selection
        // of its own.
        auto parent = talk_->ask<AtspiAccessible*>([&](GError** error) { return atspi_accessible_get_parent(element_.get(), error); });
        if (!parent || *parent == nullptr) return std::nullopt;
        const Ref container(*parent);
        const auto index = talk_->ask<int>([&](GError** error) { return atspi_accessible_get_index_in_parent(element_.get(), error); });
        if (!index || *index < 0) return std::nullopt;
        const int siblings = childCount(*talk_, container.get());
        if (talk_->silent()) return std::nullopt;
        const auto role = talk_->ask<AtspiRole>([&](GError** error) { return atspi_accessible_get_role(element_.get(), error); });
        if (!role) return std::nullopt;
        return platform::selectionIsWhole(
            SelectionReach{.fromStart = fromStart, .toEnd = toEnd, .textBlock = isTextBlock(*role)},
            [&](int step) {
                const int at = *index + step;
                if (at < 0 || at >= siblings) return Neighbour::absent;
                Ref next = child(*talk_, container.get(), at);
                if (!next) return Neighbour::unknown;
                AtspiText* nextText = atspi_accessible_get_text_iface(next.get());
                if (nextText == nullptr) return Neighbour::withoutText;
                const std::optional<Range> nextRange = selection(*talk_, nextText);
                const bool answered = !talk_->silent();
                g_object_unref(nextText);
                if (!answered) return Neighbour::unknown;
                return nextRange && nextRange->end > nextRange->start ? Neighbour::selected : Neighbour::unselected;
            });
    }

    bool selectionIsFormatted() override {
        if (!range_) return false;
        AtspiText* text = atspi_accessible_get_text_iface(element_.get());
        if (text == nullptr) return false;
        const Attributes defaults = formatting(talk_->ask<GHashTable*>(
            [&](GError** error) { return atspi_text_get_default_attributes(text, error); }).value_or(nullptr));
        // Formatting is a change of attributes within the selection, or an attribute that the
        // element's defaults do not have or have otherwise. A toolkit that reports no defaults
        // (Qt) tells only changes within the selection.
        const auto differs = [&defaults](const Attributes& run) {
            if (defaults.empty()) return false;
            return std::any_of(run.begin(), run.end(), [&defaults](const auto& entry) {
                const auto found = defaults.find(entry.first);
                return found == defaults.end() || found->second != entry.second;
            });
        };
        std::optional<Attributes> first;
        bool formatted = false;
        // A long selection is told by its first runs; each run is a round trip, and a browser
        // ends one at every word that its spelling checker looks at.
        constexpr int maxRuns = 200;
        int offset = range_->start;
        for (int run = 0; run < maxRuns && offset < range_->end && !formatted; ++run) {
            int start = offset, end = offset;
            auto found = talk_->ask<GHashTable*>([&](GError** error) {
                return atspi_text_get_attribute_run(text, offset, TRUE, &start, &end, error);
            });
            if (!found) break;
            Attributes attributes = formatting(*found);
            formatted = differs(attributes) || (first && attributes != *first);
            if (!first) first = std::move(attributes);
            if (end <= offset) break;
            offset = end;
        }
        g_object_unref(text);
        return formatted;
    }

    bool isTerminal() override {
        const auto role = talk_->ask<AtspiRole>([&](GError** error) { return atspi_accessible_get_role(element_.get(), error); });
        return role == ATSPI_ROLE_TERMINAL;
    }

private:
    std::shared_ptr<Conversation> talk_;
    Ref element_;
    Ref window_;
    // The range of the last text that selectedText gave.
    std::optional<Range> range_;
};

// The application of process `pid` among the desktop's; the desktop's list is the
// registry's, which answers for the applications.
Ref applicationOf(pid_t pid) {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    // The list of applications changes while we do not listen for its events.
    atspi_accessible_clear_cache(desktop.get());
    Conversation registry;
    const int count = childCount(registry, desktop.get());
    for (int i = 0; i < count && !registry.silent(); ++i) {
        Ref app = child(registry, desktop.get(), i);
        if (!app) continue;
        // Answered by the bus itself, not by the application.
        const auto appPid = registry.ask<guint>([&](GError** error) { return atspi_accessible_get_process_id(app.get(), error); });
        if (appPid && static_cast<pid_t>(*appPid) == pid) return app;
    }
    return nullptr;
}

// How many ancestors `object` has below `window`; none when it is not under it.
std::optional<int> depthUnder(Conversation& talk, AtspiAccessible* object, AtspiAccessible* window) {
    Ref current(static_cast<AtspiAccessible*>(g_object_ref(object)));
    for (int depth = 0; depth < AtspiAccessibility::searchLimit && !talk.silent(); ++depth) {
        if (current.get() == window) return depth;
        auto parent = talk.ask<AtspiAccessible*>([&](GError** error) { return atspi_accessible_get_parent(current.get(), error); });
        if (!parent || *parent == nullptr) return std::nullopt;
        current.reset(*parent);
    }
    return std::nullopt;
}

// Of the focused elements under a window, the one the keys go to. A browser marks the web
// document focused as well as the field in it: the deepest focused element that holds text
// is the one, else the first focused element. A document that shows each paragraph as an
// element may leave the paragraph the caret has left marked focused too: of two at the same
// depth, the one that holds the caret is the one.
class FocusChoice final {
public:
    explicit FocusChoice(Conversation& talk) : talk_(talk) {}

    void offer(Ref element, std::optional<int> depth) {
        if (!first_) first_ = Ref(static_cast<AtspiAccessible*>(g_object_ref(element.get())));
        if (!depth) return;
        AtspiText* text = atspi_accessible_get_text_iface(element.get());
        if (text == nullptr) return;
        if (text_ && *depth < textDepth_) {
            g_object_unref(text);
            return;
        }
        // Asked only where it decides: an element without the caret says -1.
        const bool caret = (!text_ || *depth == textDepth_) &&
                           talk_.ask<int>([&](GError** error) { return atspi_text_get_caret_offset(text, error); }).value_or(-1) >= 0;
        g_object_unref(text);
        if (!text_ || *depth > textDepth_ || (caret && !textHasCaret_)) {
            text_ = std::move(element);
            textDepth_ = *depth;
            textHasCaret_ = caret;
        }
    }
    Ref take() { return text_ ? std::move(text_) : std::move(first_); }

private:
    Conversation& talk_;
    Ref first_;
    Ref text_;
    int textDepth_ = -1;
    bool textHasCaret_ = false;
};

// The focused element under `window` (see FocusChoice). Without the application's own
// search: depth first, and only inside the first focused element once it is found, looking
// at no more than `searchLimit` elements; parts that are not showing are not entered, nor
// containers that manage their descendants (their items are made on demand and can be
// numberless).
Ref focusedUnder(Conversation& talk, AtspiAccessible* window) {
    if (AtspiCollection* collection = atspi_accessible_get_collection_iface(window)) {
        // Where the application can search itself, one question does it.
        GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        const AtspiStateType focused = ATSPI_STATE_FOCUSED;
        g_array_append_val(wanted, focused);
        AtspiStateSet* states = atspi_state_set_new(wanted);
        g_array_free(wanted, TRUE);
        AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                    nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
        g_object_unref(states);
        // Every match (a count of 0), for the deepest one.
        auto matches = talk.ask<GArray*>([&](GError** error) {
            return atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, error);
        });
        g_object_unref(rule);
        g_object_unref(collection);
        if (matches && *matches != nullptr) {
            std::vector<Ref> found;
            for (guint i = 0; i < (*matches)->len; ++i) found.emplace_back(g_array_index(*matches, AtspiAccessible*, i));
            g_array_free(*matches, TRUE);
            FocusChoice choice(talk);
            for (Ref& element : found) {
                const auto depth = depthUnder(talk, element.get(), window);
                choice.offer(std::move(element), depth);
            }
            if (Ref chosen = choice.take()) return chosen;
        }
        if (talk.silent()) return nullptr;
    }
    struct Pending {
        Ref node;
        int depth;
    };
    std::vector<Pending> stack;
    stack.push_back({Ref(static_cast<AtspiAccessible*>(g_object_ref(window))), 0});
    FocusChoice choice(talk);
    for (int seen = 0; !stack.empty() && seen < AtspiAccessibility::searchLimit && !talk.silent(); ++seen) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        StateRef states = talk.states(next.node.get());
        if (!states) break;
        const bool focusedHere = hasState(states.get(), ATSPI_STATE_FOCUSED);
        // What is left to look at lies beside a focused element, not in it.
        if (focusedHere) stack.clear();
        const bool enter = (next.node.get() == window || hasState(states.get(), ATSPI_STATE_SHOWING)) &&
                           !hasState(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS);
        if (enter) {
            const int count = childCount(talk, next.node.get());
            // Pushed in reverse, so the first child is looked at first.
            for (int i = count - 1; i >= 0 && !talk.silent(); --i) {
                if (Ref item = child(talk, next.node.get(), i)) stack.push_back({std::move(item), next.depth + 1});
            }
        }
        if (focusedHere) choice.offer(std::move(next.node), next.depth);
    }
    if (talk.silent()) return nullptr;
    return choice.take();
}

}  // namespace

AtspiAccessibility::AtspiAccessibility() {
    const int status = atspi_init();
    // 0: connected now, 1: connected before.
    ready_ = status == 0 || status == 1;
    if (!ready_) {
        SystemLog::write("[Tarnovel] no accessibility bus to read selections from");
        return;
    }
    atspi_set_timeout(static_cast<int>(callTimeout.count()), static_cast<int>(callTimeout.count()));
}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::stoppedAnswering() const { return last_ && last_->silent(); }

std::unique_ptr<AccessibleElement> AtspiAccessibility::focusedElement(const ActiveWindow& window) {
    last_.reset();
    // This process cannot answer its own questions while it waits for the answer.
    if (!ready_ || !window.pid || *window.pid == ::getpid()) return nullptr;
    Ref app = applicationOf(*window.pid);
    if (!app) return nullptr;
    auto talk = std::make_shared<Conversation>();
    last_ = talk;
    Ref active;
    const int count = childCount(*talk, app.get());
    for (int i = 0; i < count && !active && !talk->silent(); ++i) {
        Ref frame = child(*talk, app.get(), i);
        if (!frame) continue;
        StateRef states = talk->states(frame.get());
        if (hasState(states.get(), ATSPI_STATE_ACTIVE)) active = std::move(frame);
    }
    if (!active) return nullptr;
    Ref focused = focusedUnder(*talk, active.get());
    if (!focused) return nullptr;
    return std::make_unique<AtspiElement>(std::move(talk), std::move(focused), std::move(active));
}

}  // namespace tarnovel::platform
