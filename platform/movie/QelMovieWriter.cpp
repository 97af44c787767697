// FFmpeg glue behind QelMovieWriter: one output context with one H.264 stream in a "mov"
// container, a swscale converter from BGRA to 4:2:0, and the encode/mux loop.

#include "QelMovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>
#include <vector>

// Encodes BGRA frames as H.264 and muxes them into a movie file, with one struct holding the
// FFmpeg objects from open to finish. Open builds the encoder, stream, file and converter in that
// order, and a failed step hands the partly built struct to destroy. A frame then passes through
// optional padding, colour conversion and the encoder, and drain moves finished packets to the
// file. Finish flushes the encoder through the same drain, writes the trailer and frees the
// writer, so the pointer is dead afterwards whatever the result.
struct QelMovieWriter
{
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    SwsContext *scaler = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int width = 0, height = 0;  // frame size handed in
    int encodedWidth = 0, encodedHeight = 0;  // even size of the movie
    std::vector<uint8_t> padded;  // frame copied into the even size when they differ
    // Starting at -1 lets the first frame have time 0 while negative times are refused.
    int64_t priorTime = -1;
    int64_t frameCount = 0;
    bool headerWritten = false;
    bool fileOpen = false;
};

namespace {

// Also takes a writer that open left half built: the FFmpeg free functions accept null members. It
// writes no trailer, so a movie is completed by finish, not here.
void destroy(QelMovieWriter *writer)
{
    // The I/O handle hangs off the format context, so it has to be closed before that context is
    // freed.
    if (writer->fileOpen)
        avio_closep(&writer->format->pb);
    av_packet_free(&writer->packet);
    av_frame_free(&writer->frame);
    sws_freeContext(writer->scaler);
    avcodec_free_context(&writer->codec);
    avformat_free_context(writer->format);
    delete writer;
}

// Moves every packet the encoder has ready into the file.
bool drain(QelMovieWriter *writer, const char **error)
{
    for (;;)
    {
        int status = avcodec_receive_packet(writer->codec, writer->packet);
        // EAGAIN means the encoder wants more input, the normal end after a frame; EOF ends the
        // flush that finish starts.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return true;
        if (status < 0)
        {
            *error = "the encoder failed";
            return false;
        }
        if (writer->packet->duration <= 0)
            writer->packet->duration = 1;  // the last frame shows for 1/60 s
        // The encoder counts in 1/60 s, but writing the header may have given the stream another
        // time base. With a stream base of 1/15360, for example, time 30 becomes 7680. The
        // duration is rescaled too, so it must be set before this.
        av_packet_rescale_ts(writer->packet, writer->codec->time_base, writer->stream->time_base);
        writer->packet->stream_index = writer->stream->index;
        status = av_interleaved_write_frame(writer->format, writer->packet);
        av_packet_unref(writer->packet);
        if (status < 0)
        {
            *error = "writing to the movie file failed";
            return false;
        }
    }
}

}  // namespace

QelMovieWriter *QelMovieWriter_open(const char *path, int width, int height, const char **error)
{
    // Gives the error writes below a target when the caller passes no error pointer.
    const char *ignored;
    if (!error)
        error = &ignored;
    if (!path || width <= 0 || height <= 0 || width > 16384 || height > 16384)
    {
        *error = "invalid movie size or path";
        return nullptr;
    }
    static std::once_flag quietLibraries;
    std::call_once(quietLibraries, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder)
    {
        *error = "no H.264 encoder is available";
        return nullptr;
    }

    auto *writer = new QelMovieWriter;
    writer->width = width;
    writer->height = height;
    // Rounds up to even: 641 gives 642 & ~1 = 642, and 640 gives 641 & ~1 = 640. The 16384 limit
    // is itself even, so rounding cannot exceed it.
    writer->encodedWidth = (width + 1) & ~1;
    writer->encodedHeight = (height + 1) & ~1;

    if (avformat_alloc_output_context2(&writer->format, nullptr, "mov", path) < 0 || !writer->format)
    {
        *error = "the QuickTime movie format is not available";
        destroy(writer);
        return nullptr;
    }
    writer->codec = avcodec_alloc_context3(encoder);
    AVCodecContext *c = writer->codec;
    c->width = writer->encodedWidth;
    c->height = writer->encodedHeight;
    // One tick is 1/60 s, the unit of the times passed to appendFrame, so they serve as pts
    // unchanged.
    c->time_base = AVRational{1, 60};
    c->framerate = AVRational{60, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 60;
    // Has to be set before the encoder opens: the container wants the H.264 parameter sets in its
    // header, not in the packets.
    if (writer->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Frames come in real time: favour speed, and emit each frame without lookahead.
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(c, encoder, nullptr) < 0)
    {
        *error = "the H.264 encoder refused the movie size";
        destroy(writer);
        return nullptr;
    }
    writer->stream = avformat_new_stream(writer->format, nullptr);
    writer->stream->time_base = c->time_base;
    // Runs after avcodec_open2 because the copied extradata, with those parameter sets, exists
    // only once the encoder is open.
    avcodec_parameters_from_context(writer->stream->codecpar, c);

    if (avio_open(&writer->format->pb, path, AVIO_FLAG_WRITE) < 0)
    {
        *error = "the movie file could not be created";
        destroy(writer);
        return nullptr;
    }
    writer->fileOpen = true;
    if (avformat_write_header(writer->format, nullptr) < 0)
    {
        *error = "the movie header could not be written";
        destroy(writer);
        return nullptr;
    }
    writer->headerWritten = true;

    // Source and target sizes are equal, so this converts the pixel format without resizing.
    writer->scaler = sws_getContext(writer->encodedWidth, writer->encodedHeight, AV_PIX_FMT_BGRA, writer->encodedWidth,
                                    writer->encodedHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    writer->frame = av_frame_alloc();
    writer->frame->format = c->pix_fmt;
    writer->frame->width = c->width;
    writer->frame->height = c->height;
    writer->packet = av_packet_alloc();
    if (!writer->scaler || !writer->frame || !writer->packet || av_frame_get_buffer(writer->frame, 0) < 0)
    {
        *error = "out of memory";
        destroy(writer);
        return nullptr;
    }
    // Stays empty for even sizes, which is how appendFrame knows that no padding copy is needed. A
    // 641 x 481 movie gets 642 * 482 * 4 = 1237776 bytes.
    if (writer->encodedWidth != width || writer->encodedHeight != height)
        writer->padded.assign(size_t(writer->encodedWidth) * writer->encodedHeight * 4, 0);
    return writer;
}

bool QelMovieWriter_appendFrame(QelMovieWriter *writer, const uint8_t *bgra, size_t bytesPerRow, int64_t timeIn60ths,
                                const char **error)
{
    const char *ignored;
    if (!error)
        error = &ignored;
    if (!writer || !bgra || bytesPerRow < size_t(writer->width) * 4)
    {
        *error = "invalid frame";
        return false;
    }
    // Gaps are allowed: times 0, 1, 5 pass, while a repeated 5 is refused before it reaches the
    // encoder.
    if (timeIn60ths <= writer->priorTime)
    {
        *error = "presentation times must increase";
        return false;
    }

    const uint8_t *source = bgra;
    int sourceStride = int(bytesPerRow);
    if (!writer->padded.empty())
    {
        size_t paddedStride = size_t(writer->encodedWidth) * 4;
        // Copies just the caller's pixels: at width 641, 2564 bytes of a 2568-byte row. The extra
        // column and row are never written, so they keep the zeros from open.
        for (int y = 0; y < writer->height; ++y)
            memcpy(&writer->padded[y * paddedStride], bgra + y * bytesPerRow, size_t(writer->width) * 4);
        source = writer->padded.data();
        sourceStride = int(paddedStride);
    }
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before sws_scale overwrites it.
    if (av_frame_make_writable(writer->frame) < 0)
    {
        *error = "out of memory";
        return false;
    }
    const uint8_t *planes[1] = {source};
    int strides[1] = {sourceStride};
    sws_scale(writer->scaler, planes, strides, 0, writer->encodedHeight, writer->frame->data, writer->frame->linesize);
    writer->frame->pts = timeIn60ths;
    if (avcodec_send_frame(writer->codec, writer->frame) < 0)
    {
        *error = "the encoder refused the frame";
        return false;
    }
    // Recorded once the encoder has taken the frame, so a refused frame leaves the time free for
    // another try. If drain fails afterwards, the call returns false although time and count have
    // moved on.
    writer->priorTime = timeIn60ths;
    ++writer->frameCount;
    return drain(writer, error);
}

bool QelMovieWriter_finish(QelMovieWriter *writer, const char **error)
{
    const char *ignored;
    if (!error)
        error = &ignored;
    if (!writer)
        return true;
    // A null frame tells the encoder that input has ended, and drain then collects what it still
    // holds until EOF.
    bool ok = avcodec_send_frame(writer->codec, nullptr) >= 0 && drain(writer, error);
    // Tried even after a failed flush, since a mov file needs the index written here to be
    // playable. A later failure replaces the earlier error text.
    if (writer->headerWritten && av_write_trailer(writer->format) < 0)
    {
        *error = "the movie could not be completed";
        ok = false;
    }
    if (writer->fileOpen && avio_closep(&writer->format->pb) < 0)
    {
        *error = "the movie file could not be closed";
        ok = false;
    }
    // The handle is already closed and nulled, so destroy must not close it again.
    writer->fileOpen = false;
    destroy(writer);
    return ok;
}

int64_t QelMovieWriter_getFrameCount(const QelMovieWriter *writer)
{
    return writer ? writer->frameCount : 0;
}
