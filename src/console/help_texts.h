#pragma once
// The two help texts as lists of fragments, written one after another with
// nothing between them; a line ends where a fragment "\r\n" stands. Each list
// ends with a null entry. Fragment 4 (index 3) is the version and fragment 6
// (index 5) the release date, placed by set_help_version.

namespace zorafind {

extern const char* const version_text;
extern const char* const date_text;

extern const char* help_short[];
extern const char* help_extended[];

// Places version_text and date_text into both lists. Must run before any
// help is shown.
void set_help_version();

}  // namespace zorafind
