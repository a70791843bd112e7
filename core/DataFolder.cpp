#include "core/DataFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/FailureReason.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/io/FileLock.h"

namespace pellor {

namespace {

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string EnvOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeFolder()
{
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty())
        return home;
    // runuser and setpriv may leave HOME unset; the password database still knows it.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

// What the clerk is asked to tell IT closes every sentence about a start that cannot go on.
constexpr const char* TellIt = "请告知 IT 人员：";

void CreateOwnerOnlyFolder(const std::string& dir)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        const std::string technical = "cannot create the data folder " + dir + ": " + error.message();
        throw UserFacingError(technical, error.value() == ENOSPC
                                             ? DiskFullText(dir)
                                             : "无法创建数据文件夹 " + dir + "（" +
                                                   WriteRefusalReason(error.message()) + "）");
    }
    // The store's sales and the remembered passwords are in here.
    if (chmod(dir.c_str(), S_IRWXU) != 0)
        throw UserFacingError("cannot restrict the data folder " + dir + " to its owner",
                              "无法将数据文件夹 " + dir + " 设为仅本账户可用");
}

// 0 when the file can be opened for reading, otherwise why not (an errno value).
int ReadRefusal(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

std::string ReadRefusalWords(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "没有读取权限";
    case EIO:
        return "磁盘读写出错";
    default:
        return "系统拒绝读取";
    }
}

// A refusal already in the clerk's words: seeding passes it on as it is.
struct SeedRefusal : UserFacingError
{
    using UserFacingError::UserFacingError;
};

// A step of seeding that wrote nothing it meant to: the clerk reads the cause (磁盘空间不足 and the
// file where the disk is full) and what IT is to do about it.
[[noreturn]] void ThrowSeedingFailure(const std::string& dataDir, const std::exception& error)
{
    std::string reason = FailureReasonText(error);
    const bool diskFull = reason.rfind(DiskFullText(""), 0) == 0;
    // A reason in the developer's words (an English system message) is no use to the clerk.
    const bool words = std::any_of(reason.begin(), reason.end(), [](char c) { return (c & 0x80) != 0; });
    if (!words)
        reason = "无法写入数据文件夹 " + dataDir;
    throw UserFacingError("cannot prepare the data folder " + dataDir + ": " + error.what(),
                          reason + "。" + TellIt +
                              (diskFull ? "数据文件夹 " + dataDir + " 所在的磁盘已满，需要清理出空间。"
                                        : "本机的用户需要能写入数据文件夹 " + dataDir + "。"));
}

void CopyIfMissing(const std::string& from, const std::string& to)
{
    if (FileExists(to) || !FileExists(from))
        return;
    WriteFileAtomically(to, ReadWholeFile(from), NewFileMode::OwnerOnly);
}

} // namespace

std::string DataFolderFor(const DataFolderInputs& inputs)
{
    if (inputs.portable)
        return WithSlash(inputs.programDir);
    // The XDG base directory rules ignore a relative $XDG_DATA_HOME.
    if (!inputs.xdgDataHome.empty() && inputs.xdgDataHome.front() == '/')
        return WithSlash(inputs.xdgDataHome) + "pellor/";
    if (inputs.home.empty())
        throw UserFacingError("the program folder " + inputs.programDir +
                                  " cannot be written and there is no home folder for the data",
                              "程序文件夹 " + inputs.programDir +
                                  " 不能写入，本账户也没有主文件夹，无处保存数据。" + TellIt +
                                  "需要为本机的用户设置主文件夹。");
    return WithSlash(inputs.home) + ".local/share/pellor/";
}

DataFolderInputs CurrentDataFolderInputs(const std::string& programDir)
{
    DataFolderInputs inputs;
    inputs.programDir = WithSlash(programDir);
    inputs.portable =
        access(inputs.programDir.c_str(), W_OK) == 0 && !FileExists(inputs.programDir + PerUserMarker);
    inputs.xdgDataHome = EnvOrEmpty("XDG_DATA_HOME");
    inputs.home = HomeFolder();
    return inputs;
}

namespace {

// The account's own values in a config.dll: section, key, value as stored.
struct StoredValue
{
    std::string section, key, value;
};

std::vector<StoredValue> AccountState(const ConfigFile& file)
{
    std::vector<StoredValue> state;
    for (const std::string& section : file.sections())
        for (const std::string& key : file.readSection(section))
            if (IsAccountState(section, key))
                state.push_back({section, key, file.readString(section, key)});
    return state;
}

// The account's state in the config.dll at `path`, which the caller holds locked: read from a copy,
// since the file's own readers would wait for that lock.
std::vector<StoredValue> AccountStateOf(const std::string& path)
{
    const std::string snapshot = path + ".state";
    struct RemovedAtEnd
    {
        const std::string& path;
        ~RemovedAtEnd() { std::remove(path.c_str()); }
    } removed{snapshot};
    WriteFileAtomically(snapshot, ReadWholeFile(path), NewFileMode::OwnerOnly);
    return AccountState(ConfigFile(snapshot));
}

// config.dll of the data folder becomes `platform` (the program folder's file, without any account's
// state it may hold) with `state` written into it, in one rename.
void PutConfigInPlace(const std::string& dataDir, const std::string& platform,
                      const std::vector<StoredValue>& state)
{
    const std::string seed = dataDir + "config.dll.seed";
    WriteFileAtomically(seed, platform, NewFileMode::OwnerOnly);
    ConfigFile copy(seed);
    RemoveAccountState(copy);
    for (const StoredValue& value : state)
        copy.writeString(value.section, value.key, value.value);
    if (std::rename(seed.c_str(), (dataDir + "config.dll").c_str()) != 0)
        throw std::runtime_error("cannot put the configuration in place in " + dataDir);
}

} // namespace

std::string PlatformConfigFile(const std::string& programDir, const std::string& systemConfig)
{
    if (!systemConfig.empty() && FileExists(systemConfig))
        return systemConfig;
    return WithSlash(programDir) + "config.dll";
}

std::string SeedDataFolder(const std::string& programDir, const std::string& dataDir,
                           const std::string& systemConfig, SettingsFallback* fallback)
{
    const std::string from = WithSlash(programDir);
    const std::string to = WithSlash(dataDir);
    std::error_code error;
    if (std::filesystem::equivalent(from, to, error))
        return {};
    try {
        CreateOwnerOnlyFolder(to);
        // Two starts of one account at once (the client at login and a script running pellorctl) must
        // not both decide, read the account's state and rename over each other: seeding takes the data
        // folder's lock. It also holds config.dll's own lock from reading the account's state to the
        // rename, so a value a running client writes meanwhile waits for the new file instead of being
        // written into the old one and lost.
        const FileLock seeding(to, FileLock::Mode::Exclusive);
        const FileLock configLock(to + "config.dll", FileLock::Mode::Exclusive);
        std::string done;
        const std::string platformFile = PlatformConfigFile(from, systemConfig);
        bool hasConfig = FileExists(platformFile);
        if (const int refusal = hasConfig ? ReadRefusal(platformFile) : 0; refusal != 0) {
            const std::string technical = "cannot read " + platformFile + ": " + std::strerror(refusal);
            const std::string cause =
                "无法读取配置文件 " + platformFile + "（" + ReadRefusalWords(refusal) + "）";
            const std::string advice =
                std::string(TellIt) + "本机的用户需要能读取配置文件 " + platformFile + "。";
            // The account's own copy holds the platform's settings as they were last brought in: the
            // store can work with them until IT mends the file.
            if (!FileExists(to + "config.dll") || ReadRefusal(to + "config.dll") != 0)
                throw SeedRefusal(technical, cause + "。" + advice);
            if (fallback)
                *fallback = {technical + "; the account's own " + to + "config.dll is used instead",
                             cause + "，本次使用本账户保存的配置文件 " + to +
                                 "config.dll，平台最近下发的设置可能尚未生效。" + advice};
            hasConfig = false;
        }
        const std::string platform = hasConfig ? ReadWholeFile(platformFile) : std::string();
        const bool platformChanged = hasConfig && (!FileExists(to + PlatformConfigCopy) ||
                                                   ReadWholeFile(to + PlatformConfigCopy) != platform);
        if (!FileExists(to + "config.dll")) {
            const std::string source = hasConfig ? platformFile : from + "config.dll.template";
            if (hasConfig || FileExists(source)) {
                // The program folder's file may be the state of the account that ran a writable
                // installation first: only the platform's settings come along.
                PutConfigInPlace(to, hasConfig ? platform : ReadWholeFile(source), {});
                done = "configuration seeded from " + source;
            }
        } else if (platformChanged) {
            // The platform's settings changed beside the program (or were never compared): they come
            // in, and the account keeps its own values.
            PutConfigInPlace(to, platform, AccountStateOf(to + "config.dll"));
            done = "platform settings brought in from " + platformFile;
        }
        if (platformChanged)
            WriteFileAtomically(to + PlatformConfigCopy, platform, NewFileMode::OwnerOnly);
        for (const char* name : {"terminal.id", "flash1.qzv", "flash2.qzv"})
            CopyIfMissing(from + name, to + name);
        return done;
    } catch (const SeedRefusal&) {
        throw;
    } catch (const std::exception& failure) {
        // Nothing half done stays: a failed write leaves no seed behind.
        std::remove((to + "config.dll.seed").c_str());
        ThrowSeedingFailure(to, failure);
    }
}

std::string PrepareDataFolder(const std::string& programDir, std::string* done, SettingsFallback* fallback)
{
    const std::string dataDir = DataFolderFor(CurrentDataFolderInputs(programDir));
    std::string seeded = SeedDataFolder(programDir, dataDir, SystemPlatformConfig, fallback);
    if (done)
        *done = std::move(seeded);
    return dataDir;
}

} // namespace pellor
