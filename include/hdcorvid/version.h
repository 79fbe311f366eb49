/// @file
/// The version of this SDK and of the hdcorvid module it describes, as macros for the
/// preprocessor and for resource scripts. Self-contained: include it alone.
#pragma once

/// The major version: a new one breaks the binary interface.
#define HDCORVID_VERSION_MAJOR 1
/// The minor version.
#define HDCORVID_VERSION_MINOR 0
/// The patch level.
#define HDCORVID_VERSION_PATCH 0
/// The version as text, "major.minor.patch".
#define HDCORVID_VERSION_STRING "1.0.0"

/// One number that grows with each release: 10000 * major + 100 * minor + patch.
#define HDCORVID_VERSION \
  (HDCORVID_VERSION_MAJOR * 10000 + HDCORVID_VERSION_MINOR * 100 + HDCORVID_VERSION_PATCH)
