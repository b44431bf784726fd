/*
 * Checks two byte stores that work with audio buffers: a queue that takes blocks in and hands out
 * views of what comes next, and a window that keeps the latest bytes of a stream. In the queue a
 * pop consumes bytes, an unread call gives them back, and compaction drops the consumed ones for
 * good. The test bytes count upwards, so a value names its place in the stream and a lost or
 * repeated byte shows at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clAudioFIFO.h"
#include "engine/pcm/clAudioTailBuffer.h"
#include "engine/pcm/clWaveFormat.h"

namespace
{
const clWaveFormat kStereo16(2, 44100, 16);

std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}
} // namespace

TEST(AudioFIFO, QueuesBytesAcrossPushesAndPops)
{
    clAudioFIFO fifo;
    std::vector<uint8_t> a = Bytes(8, 0);
    std::vector<uint8_t> b = Bytes(8, 8);
    clAudioBuffer blockA(a.data(), 8, kStereo16, true);
    clAudioBuffer blockB(b.data(), 8, kStereo16, true);

    ASSERT_TRUE(fifo.Push(blockA, true));
    EXPECT_TRUE(fifo.borrowed);
    EXPECT_EQ(fifo.data, a.data());
    EXPECT_EQ(fifo.format.GetChannels(), 2);

    clAudioBuffer* view = fifo.PopSamples(1);
    EXPECT_EQ(view->used, 4u);
    EXPECT_TRUE(view->borrowed);
    EXPECT_EQ(view->data[0], 0);
    EXPECT_EQ(view->format.GetChannels(), 2);

    // Two lenders' arrays cannot form one run of bytes, so the second push has to copy: 4 bytes
    // left plus 8 new ones make 12.
    ASSERT_TRUE(fifo.Push(blockB, true)); // not empty: the queue copies and owns
    EXPECT_FALSE(fifo.borrowed);
    EXPECT_EQ(fifo.unread, 12u);
    a.assign(8, 0xEE); // the lender's memory is no longer needed

    view = fifo.PopBytes(5);
    ASSERT_EQ(view->used, 5u);
    // The 5 bytes run over the seam of the two blocks: 4 to 7 come from the first and 8 from the
    // second.
    EXPECT_EQ(view->data[0], 4);
    EXPECT_EQ(view->data[4], 8);

    view = fifo.PopSamples(-1); // whole frames only: 7 bytes left, 4 taken
    EXPECT_EQ(view->used, 4u);
    EXPECT_EQ(view->data[0], 9);
    EXPECT_EQ(fifo.unread, 3u);

    view = fifo.PopBytes(-1);
    EXPECT_EQ(view->used, 3u);
    EXPECT_EQ(view->data[2], 15);

    // Popping an empty queue returns an empty view, not null, so callers can read its used count
    // directly.
    view = fifo.PopBytes(-1);
    EXPECT_EQ(view->used, 0u);
}

TEST(AudioFIFO, CopiesTheFirstBlockUnlessAskedToBorrow)
{
    clAudioFIFO fifo;
    std::vector<uint8_t> a = Bytes(8, 0);
    clAudioBuffer block(a.data(), 8, kStereo16, true);
    block.readOffset = 2; // bytes already consumed are not queued
    ASSERT_TRUE(fifo.Push(block, false));
    EXPECT_FALSE(fifo.borrowed);
    EXPECT_NE(fifo.data, a.data());
    EXPECT_EQ(fifo.unread, 6u);
    EXPECT_EQ(fifo.PopBytes(1)->data[0], 2);
}

TEST(AudioFIFO, EmptyQueueAndPopBeyondItsEnd)
{
    clAudioFIFO fifo;
    EXPECT_EQ(fifo.PopBytes(-1)->used, 0u);
    EXPECT_EQ(fifo.PopSamples(10)->used, 0u);

    std::vector<uint8_t> a = Bytes(8, 0);
    clAudioBuffer block(a.data(), 8, kStereo16, false);
    fifo.Push(block, false);
    EXPECT_EQ(fifo.PopBytes(100)->used, 8u);
    EXPECT_EQ(fifo.unread, 0u);
}

TEST(AudioFIFO, UnreadGivesBackOnlyWhatWasConsumed)
{
    clAudioFIFO fifo;
    std::vector<uint8_t> a = Bytes(16, 0);
    clAudioBuffer block(a.data(), 16, kStereo16, false);
    fifo.Push(block, false);
    fifo.PopSamples(2);
    fifo.UnreadBytes(9); // only 8 were consumed: nothing changes
    // The request for 9 is refused as a whole rather than cut down to 8.
    EXPECT_EQ(fifo.unread, 8u);
    fifo.UnreadSamples(1);
    EXPECT_EQ(fifo.unread, 12u);
    EXPECT_EQ(fifo.PopBytes(1)->data[0], 4);

    fifo.Compact(0); // consumed bytes are forgotten
    // With the 5 consumed bytes dropped, there is nothing to give back: unread stays at 12 - 1 =
    // 11 and the next byte is still 5.
    fifo.UnreadBytes(1);
    EXPECT_EQ(fifo.unread, 11u);
    EXPECT_EQ(fifo.PopBytes(1)->data[0], 5);

    fifo.Clear();
    EXPECT_EQ(fifo.unread, 0u);
    EXPECT_EQ(fifo.PopBytes(-1)->used, 0u);
}

TEST(AudioFIFO, CompactionOfABorrowedQueueTakesACopy)
{
    clAudioFIFO fifo;
    std::vector<uint8_t> a = Bytes(8, 0);
    clAudioBuffer block(a.data(), 8, kStereo16, true);
    fifo.Push(block, true);
    fifo.PopBytes(2);
    ASSERT_TRUE(fifo.Compact(4));
    EXPECT_FALSE(fifo.borrowed);
    EXPECT_EQ(fifo.readOffset, 0u);
    a.assign(8, 0xEE);
    EXPECT_EQ(fifo.PopBytes(-1)->data[0], 2);
}

TEST(AudioFIFO, PushingAPoppedViewBackKeepsTheBytes)
{
    clAudioFIFO fifo;
    std::vector<uint8_t> a = Bytes(16, 0);
    clAudioBuffer block(a.data(), 16, kStereo16, false);
    fifo.Push(block, false);
    clAudioBuffer* view = fifo.PopSamples(1);
    // The view points into the queue's own memory, so the push must not lose those 4 bytes when it
    // moves or grows the store. 12 unread bytes plus 4 make 16, in the order 4 to 15, then 0 to 3.
    ASSERT_TRUE(fifo.Push(*view, true));
    EXPECT_EQ(fifo.unread, 16u);
    view = fifo.PopBytes(-1);
    EXPECT_EQ(view->data[0], 4);
    EXPECT_EQ(view->data[11], 15);
    EXPECT_EQ(view->data[12], 0);
    EXPECT_EQ(view->data[15], 3);
}

TEST(AudioFIFO, FormatlessBlocksKeepTheQueueFormat)
{
    clAudioFIFO fifo;
    std::vector<uint8_t> a = Bytes(8, 0);
    clAudioBuffer block(a.data(), 8, kStereo16, false);
    fifo.Push(block, false);
    clAudioBuffer raw(a.data(), 4, clWaveFormat(), false); // zero format: 0 bits
    fifo.Push(raw, false);
    // Taking over the zero format would leave no frame size. With the old one kept, 8 + 4 bytes at
    // 4 per frame are 3 frames.
    EXPECT_EQ(fifo.format.GetChannels(), 2);
    EXPECT_EQ(fifo.UnreadFrames(), 3u);
}

TEST(AudioTailBuffer, KeepsTheMostRecentWindow)
{
    clAudioTailBuffer tail;
    clWaveFormat mono8(1, 8000, 8);
    ASSERT_TRUE(tail.Init(1, mono8)); // 1 ms of 8 kHz 8-bit: 8 bytes
    EXPECT_EQ(tail.window.size, 8u);
    EXPECT_EQ(tail.View().used, 0u);

    std::vector<uint8_t> a = Bytes(20, 0);
    tail.Write(a.data(), 5);
    EXPECT_EQ(tail.View().used, 5u);
    tail.Write(a.data() + 5, 5); // 10 bytes written: the oldest two are dropped
    clAudioBuffer& view = tail.View();
    ASSERT_EQ(view.used, 8u);
    EXPECT_EQ(view.data[0], 2);
    EXPECT_EQ(view.data[7], 9);
    EXPECT_TRUE(view.borrowed);
    EXPECT_EQ(view.format.GetSampleRate(), 8000u);

    tail.Write(a.data(), 20); // longer than the window: its last bytes only
    EXPECT_EQ(tail.View().data[0], 12);
    EXPECT_EQ(tail.View().data[7], 19);

    // 100000 seconds at 192000 frames of 32 bytes come to about 614 GB, more than a 32-bit size
    // can hold.
    EXPECT_FALSE(tail.Init(100000000, clWaveFormat(8, 192000, 32))); // beyond 4 GiB
}
