#pragma once
// Changes of the terminal's size (SIGWINCH), noticed outside the signal
// handler: the handler only makes a descriptor readable, so that a wait can
// include it in its poll and no change is lost between a check and a wait.

namespace zorafind::platform {

// Starts noticing changes of the terminal's size; later calls do nothing.
void watch_resizes();

// Readable while a change has not been taken yet; -1 before watch_resizes.
int resize_descriptor();

// Whether the size changed since the last call; the change is then taken.
bool take_resize();

// How many changes of the size were noticed so far; cheap enough to ask
// after every line, and independent of take_resize.
unsigned resize_count();

}  // namespace zorafind::platform
