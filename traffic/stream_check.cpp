#include "traffic/stream_check.h"

#include "traffic/test_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t kPositions = uint64_t(1) << 34;
constexpr uint64_t kPositionMask = kPositions - 1;
constexpr size_t kWindow = 12;

uint32_t LoadLittle32(const uint8_t* p) {
    // Copied rather than read through a cast pointer, since p may have any alignment.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return v;
}

bool IsLockWindow(uint32_t u0, uint32_t u1, uint32_t u2) {
    // The sums wrap in 32 bits, so FFFFFFFF, 0, 1 is a valid window too.
    return u1 == u0 + 1 && u2 == u0 + 2;
}

// A move round the 2^34 positions, the shorter way.
int64_t SignedMove(uint64_t to, uint64_t from) {
    // From 2^34 - 4 to 4 the masked difference is 8, a move forward by 8; the opposite way gives
    // 2^34 - 8, which is over half the circle and becomes -8.
    const uint64_t forward = (to - from) & kPositionMask;
    return forward <= kPositions / 2
               ? static_cast<int64_t>(forward)
               : static_cast<int64_t>(forward) - static_cast<int64_t>(kPositions);
}

} // namespace

TStreamCheck::TStreamCheck() = default;

void TStreamCheck::Reset() {
    const bool allowed = restartAllowed_;
    const TPatternKey key = key_;
    const uint64_t sentEnd = sentEnd_;
    *this = TStreamCheck();
    restartAllowed_ = allowed;
    key_ = key;
    sentEnd_ = sentEnd;
}

uint8_t TStreamCheck::PatternByte(uint64_t position) const {
    const uint32_t word = key_.Word(static_cast<uint32_t>(position >> 2));
    return static_cast<uint8_t>(word >> (8 * (position & 3)));
}

bool TStreamCheck::LockAt(uint32_t u0, uint32_t u1, uint32_t u2, uint64_t& position) const {
    if (!IsLockWindow(u0, u1, u2)) return false;
    // A first lock across the wrap would take FF FF FF FF ahead of the stream's word 0 for
    // its last word: the stream begins at 0 far more often than 2^34 bytes before it.
    if (!everLocked_ && u2 < u0) return false;
    // Under a secret key three counting words may straddle two blocks that were not sent one
    // after the other; they are a lock only where the stream words they stand for follow on.
    const uint32_t n = key_.StreamWord(u0);
    if (!key_.Plain() && (key_.StreamWord(u1) != n + 1 || key_.StreamWord(u2) != n + 2))
        return false;
    position = uint64_t(n) << 2;
    return key_.Plain() || WasSent(position, kWindow);
}

bool TStreamCheck::WasSent(uint64_t position, uint64_t bytes) const {
    const uint64_t forward = (position - sentEnd_) & kPositionMask;
    if (forward != 0 && forward <= kPositions / 2) return false; // ahead of the sender
    const uint64_t back = forward == 0 ? 0 : kPositions - forward;
    // Before the stream's first byte, or so far back that the sender has lapped it.
    if (back > sentEnd_ || back > kPositions / 2) return false;
    return back >= bytes;
}

TStreamCounts TStreamCheck::Counts() const {
    // Bytes still being searched are added to the copy only. TakeLock may yet count them in order,
    // so counts_ must not hold them before a lock settles it.
    TStreamCounts c = counts_;
    if (!everLocked_)
        c.unlocked += fed_ - searchStart_;
    else if (!locked_)
        c.pending = fed_ - searchStart_;
    return c;
}

void TStreamCheck::Feed(const uint8_t* data, size_t size) {
    if (size == 0) return;
    data_ = data;
    dataOffset_ = fed_;
    size_t i = 0;
    while (i < size)
        i = locked_ ? RunLocked(data, size, i) : RunSearch(data, size, i);
    // The order matters: dataOffset_ must stay at the start of this feed during the loop, and the
    // history must end just before it, so both move on only when all bytes are handled.
    fed_ += size;
    Remember(data, size);
    data_ = nullptr;
}

size_t TStreamCheck::RunLocked(const uint8_t* data, size_t size, size_t i) {
    const size_t start = i;
    uint64_t position = position_;
    bool broken = false;

    while (i < size && (position & 3) != 0) {
        if (data[i] != PatternByte(position)) {
            broken = true;
            break;
        }
        ++i;
        position = (position + 1) & kPositionMask;
    }
    if (!broken && (position & 3) == 0) {
        uint32_t word = static_cast<uint32_t>(position >> 2);
        // Within a block the values count on; a key may move them at each block boundary, so
        // the words are compared one block at a time.
        for (;;) {
            const uint32_t blockEnd = (word | (TestBlockWords - 1)) + 1;
            uint32_t value = key_.Word(word);
            const uint64_t left = uint32_t(blockEnd - word);
            const uint64_t whole = std::min<uint64_t>(left, (size - i) / 4);
            uint64_t done = 0;
            // Eight words per step with one test keeps the loop branch-light and vectorisable.
            while (whole - done >= 8) {
                uint32_t diff = 0;
                for (uint32_t k = 0; k < 8; ++k)
                    diff |= LoadLittle32(data + i + 4 * k) ^ (value + k);
                if (diff != 0) break;
                i += 32;
                value += 8;
                done += 8;
            }
            while (done < whole && LoadLittle32(data + i) == value) {
                i += 4;
                ++value;
                ++done;
            }
            word += static_cast<uint32_t>(done);
            if (done < left) break;
        }
        position = uint64_t(word) << 2;
    }
    if (!broken) {
        // The tail of the feed, or the word that differs, byte by byte.
        while (i < size) {
            if (data[i] != PatternByte(position)) {
                broken = true;
                break;
            }
            ++i;
            position = (position + 1) & kPositionMask;
        }
    }

    Place(position_, i - start);
    segmentBytes_ += i - start;
    if (broken) {
        locked_ = false;
        searchStart_ = dataOffset_ + i;
        breakPosition_ = position;
    } else {
        position_ = position;
    }
    return i;
}

size_t TStreamCheck::RunSearch(const uint8_t* data, size_t size, size_t i) {
    // j indexes the last byte of the window; every window starts at or after searchStart_.
    const uint64_t firstEnd = searchStart_ + kWindow - 1;
    size_t j = i;
    if (dataOffset_ + j < firstEnd) {
        if (firstEnd - dataOffset_ >= size) return size;
        j = static_cast<size_t>(firstEnd - dataOffset_);
    }
    // Windows that begin in an earlier feed.
    for (; j < size && j < kWindow - 1; ++j) {
        uint8_t window[kWindow];
        const uint64_t begin = dataOffset_ + j - (kWindow - 1);
        for (size_t k = 0; k < kWindow; ++k)
            window[k] = ByteAt(begin + k);
        uint64_t position = 0;
        if (LockAt(LoadLittle32(window), LoadLittle32(window + 4), LoadLittle32(window + 8),
                   position)) {
            TakeLock(begin, position, j + 1);
            return j + 1;
        }
    }
    for (; j < size; ++j) {
        const uint8_t* p = data + j - (kWindow - 1);
        const uint32_t u0 = LoadLittle32(p);
        if (LoadLittle32(p + 4) != u0 + 1) continue;
        if (LoadLittle32(p + 8) != u0 + 2) continue;
        uint64_t position = 0;
        if (!LockAt(u0, u0 + 1, u0 + 2, position)) continue;
        TakeLock(dataOffset_ + j - (kWindow - 1), position, j + 1);
        return j + 1;
    }
    return size;
}

void TStreamCheck::TakeLock(uint64_t windowOffset, uint64_t position, size_t nextIndex) {
    // Trace the new segment back over the bytes before its window that still fit it.
    // The stream begins at position 0, and what comes before it is no part of it: a stray
    // byte ahead of the first block (a UART's glitch at power-up) must not be read as the last
    // byte of the pattern, 0xFF. Only a stream that broke off near its end of 2^34 positions
    // may be traced back across the wrap.
    const bool mayWrap = everLocked_ && breakPosition_ >= kPositions / 2;
    const uint64_t oldest = dataOffset_ - historySize_;
    uint64_t back = 0;
    // Under a secret key, the look back stops where the bytes sent do, as the lock did.
    const auto traced = [&](uint64_t p) { return key_.Plain() || WasSent(p, 1); };
    while (windowOffset - back > oldest && (mayWrap || back < position) &&
           traced((position - back - 1) & kPositionMask) &&
           ByteAt(windowOffset - back - 1) == PatternByte((position - back - 1) & kPositionMask))
        ++back;
    const uint64_t startOffset = windowOffset - back;
    const uint64_t startPosition = (position - back) & kPositionMask;
    const uint64_t end = dataOffset_ + nextIndex;

    if (!everLocked_) {
        counts_.unlocked += startOffset - searchStart_;
        high_ = startPosition;
        firstPosition_ = startPosition;
        Place(startPosition, end - startOffset);
        segmentBytes_ = end - startOffset;
    } else {
        // Bytes before searchStart_ were counted with the old segment; when the new one reaches
        // back over them, the old one is taken to have ended where the new one begins, and
        // they are counted again as the new one's. A repeat whose first byte happens to be
        // the byte the old run expected next would otherwise be in order twice, once at a
        // position that never came.
        const uint64_t reclaimed =
            startOffset < searchStart_ ? std::min(searchStart_ - startOffset, segmentBytes_) : 0;
        Unplace(reclaimed);
        const uint64_t junk = startOffset > searchStart_ ? startOffset - searchStart_ : 0;
        const uint64_t breakOffset = std::min(startOffset, searchStart_);
        const uint64_t breakPosition =
            (breakPosition_ - (searchStart_ - breakOffset)) & kPositionMask;
        const int64_t move = SignedMove(startPosition, breakPosition);
        const bool explained = move >= 0 && static_cast<uint64_t>(move) <= junk;

        // A break inside a stretch of repeats: the positions up to the high-water mark were
        // there before, so only a move beyond the mark can lose any.
        const int64_t behind = std::max<int64_t>(0, SignedMove(high_, breakPosition));
        const uint64_t segStart = std::max(startOffset, searchStart_ - reclaimed);
        const uint64_t segPosition = (startPosition + (segStart - startOffset)) & kPositionMask;
        counts_.corrupted += junk;

        TStreamFault kind = TStreamFault::None;
        uint64_t bytes = 0;
        if (startPosition == 0 && !explained && restartAllowed_) {
            ++counts_.restarts;
            high_ = segPosition;
            markRun_ = 0;
            if (junk > 0) kind = TStreamFault::Corrupted, bytes = junk;
        } else if (move < 0) {
            kind = TStreamFault::Repeated, bytes = static_cast<uint64_t>(-move);
        } else if (!explained) {
            const int64_t ahead = move - behind;
            const uint64_t lost =
                ahead > static_cast<int64_t>(junk) ? static_cast<uint64_t>(ahead) - junk : 0;
            counts_.lost += lost;
            if (lost > 0)
                kind = TStreamFault::Lost, bytes = lost;
            else if (junk > 0)
                kind = TStreamFault::Corrupted, bytes = junk;
        } else {
            kind = TStreamFault::Corrupted, bytes = junk;
        }
        Place(segPosition, end - segStart);
        segmentBytes_ = end - segStart;
        if (kind != TStreamFault::None) {
            ++counts_.faults;
            if (firstFault_.kind == TStreamFault::None) firstFault_ = {kind, searchStart_, bytes};
        }
    }

    everLocked_ = true;
    locked_ = true;
    position_ = (position + kWindow) & kPositionMask;
}

void TStreamCheck::Place(uint64_t from, uint64_t count) {
    const int64_t behind = SignedMove(high_, from);
    const uint64_t repeats = behind > 0 ? std::min(static_cast<uint64_t>(behind), count) : 0;
    counts_.repeated += repeats;
    counts_.inOrder += count - repeats;
    if (count > repeats) {
        // The in-order positions run up to the new mark; they continue the run below the old
        // one when they begin at it.
        const uint64_t inOrderFrom = behind > 0 ? high_ : from;
        markRun_ = (inOrderFrom == high_ ? markRun_ : 0) + (count - repeats);
    }
    const uint64_t end = (from + count) & kPositionMask;
    if (SignedMove(end, high_) > 0) high_ = end;
}

void TStreamCheck::Unplace(uint64_t count) {
    if (count == 0) return;
    // The old segment's last bytes: in order where they ran up to the mark, repeats before.
    const uint64_t inOrder = breakPosition_ == high_ ? std::min(markRun_, count) : 0;
    counts_.inOrder -= inOrder;
    counts_.repeated -= count - inOrder;
    high_ = (high_ - inOrder) & kPositionMask;
    markRun_ -= inOrder;
}

uint8_t TStreamCheck::ByteAt(uint64_t offset) const {
    if (offset >= dataOffset_) return data_[offset - dataOffset_];
    return history_[historySize_ - (dataOffset_ - offset)];
}

void TStreamCheck::Remember(const uint8_t* data, size_t size) {
    if (size >= kHistory) {
        std::memcpy(history_, data + size - kHistory, kHistory);
        historySize_ = kHistory;
        return;
    }
    // With 40 bytes held and 50 new ones, 14 old ones are kept to fill the 64. They move to the
    // front first, by memmove because the ranges may overlap.
    const size_t keep = std::min(historySize_, kHistory - size);
    std::memmove(history_, history_ + historySize_ - keep, keep);
    std::memcpy(history_ + keep, data, size);
    historySize_ = keep + size;
}
