/*
 * Reads the keys of a settings file and hands them to a TDownloadList, with a default for a
 * missing number or download folder. ApplyListSettings is the full pass and calls
 * ApplyHostSettings on its way, which can also be called alone to renew just the host limits,
 * schedule and categories. WhenListDone reads no settings: it takes the action and command from
 * its caller and looks at the list to decide whether to act.
 */
#include "ListSettings.h"

#include "DownloadList.h"
#include "inifile.h"

#include <QDir>
#include <QProcess>

#include <algorithm>

namespace {

const QString kSettings = QStringLiteral("Settings");
constexpr int kMostChosenFolders = 10;

} // namespace

QString DefaultDownloadFolder() {
    return QDir::homePath() + QStringLiteral("/Velodrop Files");
}

QString FormDownloadFolder() {
    return QDir::homePath() + QStringLiteral("/Velodrop/Files");
}

// Numbers missing among Folder1 to Folder10 are skipped and do not end the search, so a gap loses
// no later folder.
QStringList ChosenFoldersIn(const QString& settingsFile) {
    const TIniFile ini(settingsFile);
    QStringList folders;
    for (int i = 1; i <= kMostChosenFolders; ++i)
        if (const QString folder = ini.ReadString(QStringLiteral("Folders"),
                                                  QStringLiteral("Folder%1").arg(i), QString());
            !folder.isEmpty())
            folders << folder;
    return folders;
}

int MaxPerHostIn(const QString& settingsFile) {
    return std::max(0,
                    TIniFile(settingsFile)
                        .ReadInteger(kSettings, QStringLiteral("MaxPerHost"), kDefaultMaxPerHost));
}

void ApplyHostSettings(const QString& settingsFile, TDownloadList& list) {
    list.SetMaxPerHost(MaxPerHostIn(settingsFile));
    list.SetHostRules(ReadHostRules(settingsFile));
    // ReadSchedule writes through both pointers, so they need somewhere to go; only the windows
    // reach the list here.
    TWhenDone whenDone = TWhenDone::Nothing;
    QString command;
    list.SetSchedule(ReadSchedule(settingsFile, &whenDone, &command));
    list.SetCategories(ReadCategories(settingsFile));
}

// An entry in another state than Waiting or Downloading, such as Done, does not hold the action
// back.
bool WhenListDone(const TDownloadList& list, TWhenDone whenDone, const QString& command,
                  const std::function<void()>& quit) {
    if (whenDone == TWhenDone::Nothing || list.Running() > 0 ||
        std::any_of(list.Entries().begin(), list.Entries().end(), [](const TDownloadEntry& e) {
            return e.State == TEntryState::Waiting || e.State == TEntryState::Downloading;
        }))
        return false;
    if (whenDone == TWhenDone::Quit) {
        quit();
        return true;
    }
    QStringList words = QProcess::splitCommand(command);
    // A command of nothing but spaces gives no words, and takeFirst needs one.
    if (words.isEmpty())
        return false;
    const QString program = words.takeFirst();
    return QProcess::startDetached(program, words);
}

void ApplyListSettings(const QString& settingsFile, TDownloadList& list,
                       const QStringList& moreFolders) {
    const TIniFile ini(settingsFile);
    const QString folder =
        ini.ReadString(kSettings, QStringLiteral("DownloadDir"), DefaultDownloadFolder());
    list.SetFolder(folder);
    list.SetJobs(ini.ReadInteger(kSettings, QStringLiteral("Jobs"), 3));
    list.SetSpeedLimit(ini.ReadInteger(kSettings, QStringLiteral("SpeedLimit"), 0));
    list.SetResumeOnStart(ini.ReadInteger(kSettings, QStringLiteral("ResumeOnStart"), 1) != 0);
    // A value of 0 is raised to 1, and 40 is lowered to 16.
    list.SetConnections(
        std::clamp(ini.ReadInteger(kSettings, QStringLiteral("Connections"), 4), 1, 16));
    ApplyHostSettings(settingsFile, list);
    QStringList chosen = ChosenFoldersIn(settingsFile);
    chosen << folder << DefaultDownloadFolder() << FormDownloadFolder() << moreFolders;
    // The first occurrence stays: a DownloadDir also listed among the chosen folders keeps its
    // earlier place.
    chosen.removeDuplicates();
    list.SetChosenFolders(chosen);
}
