// Writes BGRA frames into a QuickTime movie with H.264 video (FFmpeg with libx264).
// Stands in for the platform's asset writer: open, append frames with presentation times in
// sixtieths of a second, finish. Odd sizes are padded to even ones (H.264 in 4:2:0 needs even
// sizes) with transparent black on the right and bottom. Not thread-safe: one owner drives it,
// the recorder from its own serial queue.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct QelMovieWriter;

// A writer for a new movie file of the given pixel size, or NULL with *error (static text) set.
QelMovieWriter *QelMovieWriter_open(const char *path, int width, int height, const char **error);

// Appends one frame, top row first, rows bytesPerRow apart, at presentation time
// timeIn60ths / 60 s. Times must increase; a time not above the previous one is refused.
bool QelMovieWriter_appendFrame(QelMovieWriter *writer, const uint8_t *bgra, size_t bytesPerRow, int64_t timeIn60ths,
                                const char **error);

// Flushes the encoder, completes the file and frees the writer. False when the file could not
// be completed. NULL does nothing.
bool QelMovieWriter_finish(QelMovieWriter *writer, const char **error);

// Frames handed to the encoder so far.
int64_t QelMovieWriter_getFrameCount(const QelMovieWriter *writer);
