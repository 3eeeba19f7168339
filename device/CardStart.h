// How the last start of the memory card ended, as the session and the front
// ends see it: the card interface's own insides (its driver, its file
// system) stay behind it.
#pragma once

namespace vadrel {

// How the last start of the card (Connect) ended.
enum class CardStart {
    kReady,        // started and its volume mounted
    kNotConnected, // not tried: the link is not open (or, for the session, no card connection)
    kNoHandover,   // the DSP did not let go of the card (ready line stayed low)
    kNoCard,       // nothing answered the card's start-up: no card in the slot
    kStartFailed,  // a card answered but did not finish its start-up
    kNoFileSystem, // started, but holds no FAT16 or FAT32 volume that can be read
};

} // namespace vadrel
