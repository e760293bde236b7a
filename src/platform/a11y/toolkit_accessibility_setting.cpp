#include "platform/a11y/toolkit_accessibility_setting.hpp"

// GLib only: its headers and Qt's keywords (signals, slots) do not mix.
#include <gio/gio.h>

namespace tarnovel::platform {
namespace {

constexpr const char* schemaId = "org.gnome.desktop.interface";
constexpr const char* key = "toolkit-accessibility";

// The settings object, when the schema with the key is installed (GSettings aborts the
// process for a missing schema, so it is looked up first).
GSettings* openSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (schema == nullptr) return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return hasKey ? g_settings_new(schemaId) : nullptr;
}

}  // namespace

bool toolkitAccessibilityEnabled() {
    GSettings* settings = openSettings();
    if (settings == nullptr) return false;
    const bool enabled = g_settings_get_boolean(settings, key);
    g_object_unref(settings);
    return enabled;
}

void enableToolkitAccessibility() {
    GSettings* settings = openSettings();
    if (settings == nullptr) return;
    if (!g_settings_get_boolean(settings, key)) {
        g_settings_set_boolean(settings, key, TRUE);
        g_settings_sync();
    }
    g_object_unref(settings);
}

}  // namespace tarnovel::platform
