#pragma once
// The MP4 container of an Apple Lossless file, written while the frames are encoded: a
// fixed "ftyp" box and an "mdat" box that grows frame by frame, then, at the end, the
// "moov" box with one sound track whose sample tables describe every frame. It writes
// to a C stream opened by the caller for binary writing and knows nothing of tags (the
// engine's M4A tag writer adds them to the finished file).
//
// Every size, offset, count and duration is 32 bits (version-0 boxes, "stco" offsets):
// M4AWriter_Room says how much more the file can take.

#include <cstdint>
#include <cstdio>

struct M4AWriter;

// Bytes written at opening: "ftyp" (32) and the "mdat" header (8). The first frame
// starts here.
inline constexpr uint32_t kM4AWriterHeaderBytes = 40;

// Writes "ftyp" and the empty "mdat" header at the start of the stream. Null when the
// stream is null, memory is short, the stream cannot be positioned at its start, or the
// 40 bytes cannot be written completely.
M4AWriter* M4AWriter_Open(FILE* stream, uint32_t channels, uint32_t bitsPerSample, uint32_t sampleRate,
                          uint32_t framesPerPacket);

// The codec's configuration for the sample entry; ignored unless the length is a
// multiple of 4. Replaces an earlier cookie. 24 bytes for one or two channels, 48 (the
// configuration and a "chan" box) for more.
void M4AWriter_SetCookie(M4AWriter* writer, const void* cookie, uint32_t length);

// Appends one encoded frame of sampleFrames sample frames; true when every byte was
// written. The bytes written (even when short) are counted and recorded with the
// frame; zero bytes record nothing.
bool M4AWriter_WriteFrame(M4AWriter* writer, const void* frame, uint32_t length, uint32_t sampleFrames);

// True when a frame of length bytes and sampleFrames sample frames still fits the
// 32-bit sizes of the file (its "moov" included) and of the track's duration.
bool M4AWriter_Room(const M4AWriter* writer, uint32_t length, uint32_t sampleFrames);

// Patches the "mdat" size and appends "moov"; 0 on success, -1 on failure (no frames,
// the stream cannot be positioned, memory is short, or "moov" was written short). The
// writer is freed in every case; the caller closes the stream.
int M4AWriter_Finish(M4AWriter* writer, uint32_t totalSampleFrames);

// Frees a writer without finishing the file (a conversion that never got to its end).
void M4AWriter_Discard(M4AWriter* writer);
