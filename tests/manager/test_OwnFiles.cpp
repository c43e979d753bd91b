// The list of downloads and the settings on a failing disk: run by the fault table
// (tests/tools/test_own_files_faults.py), which makes one file operation under the folder
// fail and holds what is printed here against the disk; skipped otherwise.
#include "DownloadList.h"
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

void Say(const char* what, const QString& text) {
    std::printf("%s: %s\n", what, text.toUtf8().constData());
    std::fflush(stdout);
}

// The file's inode: asked without opening it, which would count as one of the operations the
// table makes fail. The table reads the old inode's bytes through a link of its own.
ino_t InodeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST(OwnFilesOnAFailingDisk, AreReplacedWholeOrNotAtAll) {
    // The folder of the files; the fault may be aimed at one file in it.
    const QString folder =
        qEnvironmentVariable("VELODROP_LIST_DIR", qEnvironmentVariable("VELODROP_FAULT_DIR"));
    const QString which = qEnvironmentVariable("VELODROP_OWN_FILE");
    if (folder.isEmpty() || which.isEmpty())
        GTEST_SKIP() << "run by the fault table";
    if (which == "settings") {
        const QString path = QDir(folder).filePath("Options.ini");
        const ino_t before = InodeOf(path);
        TIniFile ini(path);
        Say("first", ini.WriteString("Settings", "Jobs", "7") ? "written" : ini.LastError());
        Say("kept", InodeOf(path) == before ? "yes" : "no");
        Say("again", ini.WriteString("Settings", "Jobs", "8") ? "written" : ini.LastError());
        return;
    }
    // The list, written on its writer's thread, and its one message for the window.
    const QString path = QDir(folder).filePath("downloads.db");
    if (which == "list-make") { // the old list, made before any fault
        TDownloadEntry first;
        first.Url = "http://127.0.0.1:1/first.bin";
        first.Folder = folder;
        first.State = TEntryState::Paused;
        QString error;
        Say("made", WriteDownloadList(path, {first}, &error) ? "yes" : error);
        return;
    }
    TDownloadList list(path);
    list.SetFolder(folder);
    QStringList problems;
    QObject::connect(&list, &TDownloadList::SaveProblem,
                     [&](const QString& why) { problems << why; });
    list.Load();
    const auto paused = [&](const QString& url) { list.Pause(list.Add({url}).at(0)); };
    paused("http://127.0.0.1:1/second.bin");
    [[maybe_unused]] const bool told = QTest::qWaitFor([&] { return !problems.isEmpty(); }, 2500);
    Say("first", problems.isEmpty() ? "written" : problems.join(" | "));
    // The last committed list is there as it was.
    const auto kept = ReadDownloadList(path, nullptr);
    Say("kept", kept.size() == 1 && kept[0].Url.endsWith("first.bin") ? "yes" : "no");
    // The next change tries again (a second apart at least).
    paused("http://127.0.0.1:1/third.bin");
    QTest::qWait(1500);
    list.Save();
    Say("said", QString::number(problems.size()));
}

} // namespace
