#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clips/ClipInfo.h"
#include "settings/SplitSettings.h"

namespace klangor {

class AudioStreamReader;
class ConversionJob;

// One output of a divided source: a range of the source's frames and what the source calls it.
struct OutputPart {
    uint32_t nStartFrame = 0;
    uint32_t nEndFrame = 0;     // past the last frame; for a part that runs to the end, the estimate
    bool bToStreamEnd = false;  // the part runs to the real end of the stream
    std::string strTitle;       // the chapter's or the cue sheet's; empty for none
    std::string strPerformer;   // the cue sheet's track PERFORMER
};

// Where a source divides, within the range its job converts.
struct SourceParts {
    std::vector<OutputPart> parts;  // in order, each starting where the one before ends; fewer than two:
                                    // the source is converted whole
    bool bNamed = false;            // the parts are a sheet's tracks: even one alone is a part, named
                                    // and tagged as the sheet has it
    std::string strNote;            // why a source asked to be divided is not, or what of it is left
                                    // out, for the file's line
    std::string strAlbum;           // the cue sheet's TITLE and PERFORMER; empty without one
    std::string strAlbumArtist;
};

// Whether the source is written as parts (named, numbered and tagged as such) rather than whole.
inline bool WritesParts(const SourceParts &plan) {
    return plan.parts.size() >= 2 || (plan.bNamed && plan.parts.size() == 1);
}

// The loudness of a whole clip in 10 ms windows from its first frame, kept by whoever looks at the
// clip's split points again and again (the window, for each change of the selection), so that the clip
// is read once: a selection's windows are these, but for those its ends cut, which are read anew.
struct ClipLevels {
    std::string strPath;  // what they are of: the file, its size and time of change, and the track
    uintmax_t nSize = 0;
    int64_t llChanged = 0;
    uint32_t nTrack = 0;
    uint32_t nRate = 0;
    uint32_t nWindow = 0;       // frames a window
    uint64_t nFrames = 0;       // the clip's, as read
    std::vector<float> levels;  // the mean square of each window, the last one as long as the rest of
                                // the clip
    // What ends a read of them early, where it is not what ends the look: a look for one selection
    // may give up while the clip's levels are still worth reading for the next.
    std::function<bool()> fnReadStopped;
};

// The parts of the opened reader's range (the job's selection, or the whole source) under split. Silence
// and snapping read the audio once more (or take pClip's levels, as SplitPointsOf does); fnStopped ends
// that early. False, with the reason in strError,
// when the source cannot be divided as asked (a cue sheet that cannot be read, a read that failed).
bool PlanParts(const ConversionJob &job, const AudioStreamReader &reader, const SplitSettings &split,
               const std::function<bool()> &fnStopped, SourceParts &plan, std::string &strError,
               ClipLevels *pClip = nullptr);

// Where the clip divides under split, as a batch would divide it: the seconds from the source's start
// at which each part after the first begins. Empty when the clip stays whole, cannot be read, or
// fnStopped ends the look early. Where pLevels holds the clip's levels they are used, and where they
// are needed and it holds another clip's, they are read into it.
std::vector<double> SplitPointsOf(const std::string &strPath, const ClipInfo &selection,
                                  const SplitSettings &split, const std::function<bool()> &fnStopped,
                                  ClipLevels *pLevels = nullptr);

// The frames of a time at a sample rate, rounded to the nearest.
uint64_t FramesAt(int64_t llNs, uint32_t nRate);

}  // namespace klangor
