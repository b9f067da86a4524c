/* System properties: small name/value pairs shared by every process of the
 * handset, read with property_get and written with property_set. Setting
 * "ctl.start" or "ctl.stop" to a service name asks init to start or stop
 * that service of the init configuration. */
#ifndef QIRO_CUTILS_PROPERTIES_H
#define QIRO_CUTILS_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Longest name is PROPERTY_KEY_MAX - 1 characters, longest value
 * PROPERTY_VALUE_MAX - 1 (91) characters. */
#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

/* Copies the value of `key` into `value` (room for PROPERTY_VALUE_MAX bytes,
 * always NUL-terminated) and returns its length. When the property is unset
 * or empty, `default_value` is copied instead (cut to 91 characters), or ""
 * when it is null. */
int property_get(const char *key, char *value, const char *default_value);

/* Sets `key` to `value` (null means ""). Returns 0, or -1 when the name is
 * not a valid property name, the value is longer than 91 characters, or the
 * store cannot be written; for "ctl.start"/"ctl.stop", -1 also when the
 * service is unknown or cannot be started. */
int property_set(const char *key, const char *value);

#ifdef __cplusplus
}
#endif

#endif
