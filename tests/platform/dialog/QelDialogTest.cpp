/*
 * Checks the save panel and the alert by putting a small shell script in place of the real dialog
 * program. The fixture points QEL_DIALOG_COMMAND at a script path in a fresh temporary folder. A
 * test calls answer() to write the script, runs the panel, and may then read back with arguments()
 * what the script was given.
 */
#include "platform/dialog/QelDialog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stand-in dialog program: records its arguments one per line and answers as told.
class QelDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // This must be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qel-dialog-XXXXXX";
        folder = mkdtemp(pattern);
        script = folder + "/dialog";
        setenv("QEL_DIALOG_COMMAND", script.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QEL_DIALOG_COMMAND");
        std::string command = "rm -rf '" + folder + "'";
        (void)system(command.c_str());
    }
    // The output is placed between single quotes in the script, so it must not contain one itself.
    void answer(const std::string &output, int status)
    {
        std::ofstream file(script);
        file << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << folder << "/arguments'\n"
             << "printf '%s' '" << output << "'\nexit " << status << "\n";
        // Closing writes out the buffered text, and a file still open for writing could not be
        // executed.
        file.close();
        chmod(script.c_str(), 0755);
    }
    std::string arguments()
    {
        std::ifstream file(folder + "/arguments");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string folder, script;
};

QelSavePanelOptions movieOptions()
{
    return {"Save Movie", "Save Movie To:", "Save", "mov", "Supershape"};
}

}  // namespace

TEST_F(QelDialogTest, SavePanelAnswersWithPathOrCancel)
{
    // A missing extension is added, so /tmp/b becomes /tmp/b.mov. A non-zero status, a relative
    // path and an answer of two lines all give the empty string.
    struct Case
    {
        std::string output;
        int status;
        std::string expected;
    } cases[] = {
        {"/tmp/a.mov\n", 0, "/tmp/a.mov"}, {"/tmp/b\n", 0, "/tmp/b.mov"}, {"", 1, ""},
        {"relative.mov\n", 0, ""},         {"/tmp/a\n/tmp/b\n", 0, ""},
    };
    for (const Case &c : cases)
    {
        answer(c.output, c.status);
        EXPECT_EQ(QelDialog_runSavePanel(movieOptions()), c.expected) << c.output;
    }
}

TEST_F(QelDialogTest, ArgumentsReachTheProgramUnparsed)
{
    answer("/tmp/x.mov\n", 0);
    QelSavePanelOptions options = movieOptions();
    // A shell would expand or split this name, so finding it unchanged shows that none parsed it.
    options.proposedName = "a'b; rm -rf $HOME `x`";
    QelDialog_runSavePanel(options);
    std::string seen = arguments();
    EXPECT_NE(seen.find("--title=Save Movie\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("--filename=a'b; rm -rf $HOME `x`.mov\n"), std::string::npos) << seen;
}

TEST_F(QelDialogTest, MissingProgramCancels)
{
    // Replaces the path set by SetUp; the panel then answers as if cancelled, and the alert
    // returns false.
    setenv("QEL_DIALOG_COMMAND", "/nonexistent/dialog", 1);
    EXPECT_EQ(QelDialog_runSavePanel(movieOptions()), "");
    EXPECT_FALSE(QelDialog_showAlert("t", "m"));
}
