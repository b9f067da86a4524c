// Test seam of the engineering channel: the pause between two polls of the
// result property. The library itself never sets it; a test installs a
// pause of its own to count the polls, or to play a service that answers
// after a given poll, without waiting 200 ms each time.
#ifndef NVBACKUP_ENG_ENG_CHANNEL_TESTING_H
#define NVBACKUP_ENG_ENG_CHANNEL_TESTING_H

using EngPauseFn = void (*)(unsigned microseconds);

// Installs `pause` in place of the real sleep; nullptr restores the sleep.
void eng_channel_set_pause_for_testing(EngPauseFn pause);

#endif
