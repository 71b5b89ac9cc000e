// WAV's join of a file decoded in even pieces: there is nothing to encode, so each piece's frames are
// written straight to their place in the output, after the header the first piece's worker wrote, and
// the join only patches the sizes. Pieces start anywhere; the frames before a later piece's own only
// settle its decoder.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "convert/divide/PieceJoiner.h"
#include "convert/outputs/WavJobOutput.h"

namespace klangor {

namespace {

// A piece's frames, gathered into large writes at their place in the data, as a stream's buffer would
// (the reader's runs are a few kilobytes).
class WavPieceWriter : public PieceEncoder {
public:
    WavPieceWriter(const WavFile &file, uint64_t llFrom) : m_file(file), m_llAt(llFrom) {
        m_buffer.reserve(kBufferBytes);
    }
    bool Write(const uint8_t *pFrames, uint32_t nFrames) override {
        const size_t nBytes = size_t{nFrames} * m_file.FrameBytes();
        if (m_buffer.size() + nBytes > kBufferBytes && !Finish()) {
            return false;
        }
        m_buffer.insert(m_buffer.end(), pFrames, pFrames + nBytes);
        return true;
    }
    // Writes what is gathered.
    bool Finish() override {
        const auto nFrames = static_cast<uint32_t>(m_buffer.size() / m_file.FrameBytes());
        if (nFrames > 0 && !m_file.WriteFramesAt(m_llAt, nFrames, m_buffer.data())) {
            return false;
        }
        m_llAt += nFrames;
        m_buffer.clear();
        return true;
    }
    std::string GetError() const override { return kWavWriteFailedText; }

private:
    static constexpr size_t kBufferBytes = 256 * 1024;
    const WavFile &m_file;
    uint64_t m_llAt;
    std::vector<uint8_t> m_buffer;
};

class WavJoiner : public PieceJoiner {
public:
    WavJoiner(PieceSetup setup, const WaveFormat &wfx, uint64_t nRiffSizeLimit)
        : PieceJoiner(std::move(setup)), m_wfx(wfx), m_nRiffSizeLimit(nRiffSizeLimit) {}

    bool StartFirst(OutputFile &file, const MediaTags &tags, std::string &strError) override {
        const uint64_t nExpectedBytes = Setup().llExpectedFrames * std::max<uint16_t>(m_wfx.nBlockAlign, 1);
        if (!m_file.WriteHeaderInto(file, m_wfx, tags, nExpectedBytes, m_nRiffSizeLimit) ||
            std::fflush(file.Get()) != 0) {
            strError = kCannotCreateText;
            return false;
        }
        return true;
    }
    std::vector<EvenPiece> PlanPieces(const AudioStreamReader &whole, int nPieces) override {
        return PlanEvenPieces(whole, nPieces, 1);
    }
    std::unique_ptr<PieceEncoder> StartPiece(EncodedPiece &result, size_t i, const EvenPiece &plan) override {
        (void)result;
        (void)i;
        return std::make_unique<WavPieceWriter>(m_file, plan.nInputStart - Setup().nJobStart);
    }
    bool EndsPiece(size_t i, bool bLast) const override {
        (void)i;
        (void)bLast;
        return true;
    }
    JoinOutcome JoinPieces(OutputFile &file, std::vector<EncodedPiece> &pieces, int nUsed,
                           std::string &strError) override {
        (void)file;
        uint64_t llFrames = 0;
        for (int i = 0; i < nUsed; ++i) {
            llFrames += pieces[static_cast<size_t>(i)].llFramesIn;
        }
        // A stop may have left later pieces' frames past the kept ones: they are cut off.
        if (!m_file.FinishFramesAt(llFrames)) {
            strError = kWavWriteFailedText;
            return JoinOutcome::Failed;
        }
        return JoinOutcome::Joined;
    }

private:
    const WaveFormat m_wfx;
    const uint64_t m_nRiffSizeLimit;
    WavFile m_file;
};

}  // namespace

std::unique_ptr<PieceJoiner> MakeWavJoiner(PieceSetup setup, const WaveFormat &wfx, uint64_t nRiffSizeLimit) {
    return std::make_unique<WavJoiner>(std::move(setup), wfx, nRiffSizeLimit);
}

}  // namespace klangor
