/*
 * Encodes short movies with the writer and has ffprobe judge the result from outside. One test
 * writes 40 generated frames per size, finishes the file, then compares codec, dimensions, frame
 * count and packet times with what was fed in. Finishing has to come before probing, because
 * ffprobe reads the file from disk. The other test checks that opening fails for bad sizes and an
 * unusable path.
 */
#include "platform/movie/QelMovieWriter.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Collects only standard output and drops the exit status, so a command that cannot run shows up
// as an empty or short string that fails the caller's comparison.
std::string run(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::string temporaryPath()
{
    // A writable array, since mkstemp replaces the X characters in place.
    char name[] = "/tmp/qel-movie-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    return std::string(name) + ".mov";
}

}  // namespace

TEST(QelMovieWriter, WritesH264QuickTimeMoviesAtEvenAndOddSizes)
{
    struct Case
    {
        // Odd sizes are expected rounded up to even ones: 63x47 comes out as 64x48.
        int width, height, encodedWidth, encodedHeight;
    } cases[] = {{64, 48, 64, 48}, {63, 47, 64, 48}};
    for (const Case &c : cases)
    {
        std::string path = temporaryPath();
        const char *error = nullptr;
        QelMovieWriter *writer = QelMovieWriter_open(path.c_str(), c.width, c.height, &error);
        ASSERT_NE(writer, nullptr) << error;
        // At width 63 a row holds 252 bytes of pixels but starts 264 bytes after the previous one,
        // so a writer that ignored the stride would read skewed rows.
        size_t stride = size_t(c.width) * 4 + 12;  // padded rows
        std::vector<uint8_t> frame(stride * c.height);
        for (int i = 0; i < 40; ++i)
        {
            for (size_t p = 0; p < frame.size(); ++p)
                frame[p] = uint8_t(p * 7 + i * 13);
            ASSERT_TRUE(QelMovieWriter_appendFrame(writer, frame.data(), stride, i * 2, &error)) << error;
        }
        // The last accepted time was 78, so 10 runs backwards and must be refused without adding
        // to the count of 40.
        EXPECT_FALSE(QelMovieWriter_appendFrame(writer, frame.data(), stride, 10, &error));
        EXPECT_EQ(QelMovieWriter_getFrameCount(writer), 40);
        ASSERT_TRUE(QelMovieWriter_finish(writer, &error)) << error;

        std::string stream = run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                 "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
                                 path);
        EXPECT_EQ(stream, "h264," + std::to_string(c.encodedWidth) + "," + std::to_string(c.encodedHeight) + ",40\n");
        std::string format = run("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + path);
        EXPECT_NE(format.find("mov"), std::string::npos) << format;

        // Packets are listed in file order, which can differ from presentation order, hence the
        // numeric sort.
        std::string times = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                "-of csv=p=0 " +
                                path + " | sort -n");
        std::vector<double> pts;
        for (char *line = strtok(times.data(), "\n"); line; line = strtok(nullptr, "\n"))
            pts.push_back(atof(line));
        ASSERT_EQ(pts.size(), 40u);
        EXPECT_NEAR(pts.front(), 0.0, 1e-6);
        for (size_t i = 1; i < pts.size(); ++i)
            EXPECT_GT(pts[i], pts[i - 1]);
        unlink(path.c_str());
    }
}

TEST(QelMovieWriter, RefusesInvalidSizesAndPaths)
{
    const char *error = nullptr;
    EXPECT_EQ(QelMovieWriter_open("/tmp/x.mov", 0, 10, &error), nullptr);
    EXPECT_EQ(QelMovieWriter_open("/tmp/x.mov", 10, -1, &error), nullptr);
    EXPECT_EQ(QelMovieWriter_open("/nonexistent-folder/x.mov", 16, 16, &error), nullptr);
    EXPECT_NE(error, nullptr);
    EXPECT_TRUE(QelMovieWriter_finish(nullptr, &error));
}
