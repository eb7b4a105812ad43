// The bundle's diskutil companion, run as a program over a temporary home folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Process.h"
#include "Platform/PropertyList.h"
#include "Support/Mounts.h"
#include "Support/TestRoots.h"

namespace fs = std::filesystem;
using hvn::test::RootsTest;

namespace {

const std::string kDiskutil = std::string(HALVORN_TEST_BUNDLE) + "/Contents/MacOS/diskutil";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0, lf;
    while ((lf = text.find('\n', start)) != std::string::npos) {
        out.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

uid_t ownerOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_uid;
}

class DiskutilTest : public RootsTest {
protected:
    hvn::ProcessResult run(const std::vector<std::string>& args,
                           std::optional<std::string> input = std::nullopt) {
        hvn::ProcessOptions options;
        options.standardInput = std::move(input);
        return hvn::Process::run(kDiskutil, args, options);
    }
    hvn::ProcessResult verify() { return run({"verifyPermissions", "disk0s2"}); }

    std::string file(const std::string& rel, mode_t mode, const std::string& contents = "x") {
        std::string path = roots.writeFile(roots.home() + "/" + rel, contents);
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string folder(const std::string& rel, mode_t mode) {
        std::string path = roots.makeDir(roots.home() + "/" + rel);
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string h(const std::string& rel) const { return roots.home() + "/" + rel; }
};

TEST_F(DiskutilTest, HelpUnknownCommandsAndMissingDevice) {
    hvn::ProcessResult help = run({"--help"});
    EXPECT_TRUE(help.succeeded());
    EXPECT_NE(help.output.find("verifyPermissions DEVICE"), std::string::npos);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"frobnicate"}, {}, {"verifyPermissions"}, {"repairPermissions", "--yes"}, {"info"}}) {
        hvn::ProcessResult r = run(args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitStatus, 1) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(r.output.empty());
        EXPECT_NE(r.errorOutput.find("usage:"), std::string::npos);
    }
}

TEST_F(DiskutilTest, InfoPlistOfTheRootVolume) {
    hvn::ProcessResult r = run({"info", "-plist", "/"});
    ASSERT_TRUE(r.succeeded()) << r.errorOutput;
    std::optional<hvn::Value> info = hvn::PropertyList::parse(r.output);
    ASSERT_TRUE(info && info->isDictionary());
    EXPECT_FALSE((*info)["DeviceIdentifier"].asString().empty());
    EXPECT_EQ((*info)["DeviceIdentifier"].asString().rfind("/dev/", 0), std::string::npos);
    EXPECT_EQ((*info)["MountPoint"].asString(), "/");
    EXPECT_FALSE((*info)["FilesystemType"].asString().empty());
    EXPECT_TRUE((*info)["VolumeName"].isString());
}

TEST_F(DiskutilTest, InfoReadsTheMountTableOfTheSystemRoot) {
    roots.writeFile(roots.root() + "/proc/self/mountinfo",
                    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                    "30 22 0:25 / /proc rw - proc proc rw\n"
                    "31 22 0:40 / /srv/My\\040Data ro - overlay overlay rw,lowerdir=/a\n"
                    "32 22 0:41 / /srv rw - tmpfs tmpfs rw\n");
    auto infoOf = [&](const std::string& path) {
        hvn::ProcessResult r = run({"info", "-plist", path});
        EXPECT_TRUE(r.succeeded()) << r.errorOutput;
        return hvn::PropertyList::parse(r.output).value_or(hvn::Value());
    };
    hvn::Value root = infoOf("/");
    EXPECT_EQ(root["DeviceIdentifier"].asString(), "nvme0n1p2");
    EXPECT_EQ(root["DeviceNode"].asString(), "/dev/nvme0n1p2");
    EXPECT_EQ(root["FilesystemType"].asString(), "ext4");
    EXPECT_EQ(root["Writable"], hvn::Value(true));

    hvn::Value overlay = infoOf("/srv/My Data/x");
    EXPECT_EQ(overlay["DeviceIdentifier"].asString(), "overlay");
    EXPECT_EQ(overlay["MountPoint"].asString(), "/srv/My Data");
    EXPECT_EQ(overlay["VolumeName"].asString(), "My Data");
    EXPECT_EQ(overlay["Writable"], hvn::Value(false));
    EXPECT_EQ(infoOf("/srv/other")["DeviceIdentifier"].asString(), "tmpfs");
    EXPECT_EQ(infoOf("/srvx")["DeviceIdentifier"].asString(), "nvme0n1p2");

    hvn::ProcessResult text = run({"info", "/"});
    EXPECT_NE(text.output.find("Device Identifier:"), std::string::npos);
    EXPECT_NE(text.output.find("nvme0n1p2"), std::string::npos);
}

TEST_F(DiskutilTest, CleanHomeGivesTheStartAndClosingLinesOnly) {
    file("Documents/a.txt", 0644);
    file(".ssh/id_ed25519.pub", 0644);
    ::chmod(h(".ssh").c_str(), 0700);
    file(".ssh/id_ed25519", 0600);
    folder("shared-tmp", 01777);  // sticky folders may be world-writable
    file("team/notes", 0664);     // the group is root's private group
    ASSERT_EQ(::symlink("/etc/passwd", h("link").c_str()), 0);

    hvn::ProcessResult r = verify();
    ASSERT_TRUE(r.succeeded()) << r.errorOutput;
    EXPECT_EQ(r.output, "Started verify permissions on disk disk0s2\nPermissions verification complete\n");
}

TEST_F(DiskutilTest, ProblemLinesForOpenModesForeignOwnersAndPrivateFiles) {
    const std::string w = file("Documents/open.txt", 0666);
    const std::string foreign = file("Documents/theirs", 0644);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    const std::string groupShared = file("Documents/group", 0664);
    ASSERT_EQ(::chown(groupShared.c_str(), static_cast<uid_t>(-1), 65534), 0);
    folder("public", 0777);
    file(".ssh/id_rsa", 0644);
    file(".ssh/deploy", 0640, "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
    file(".ssh/known_hosts", 0644);
    ::chmod(h(".ssh").c_str(), 0755);
    ::chmod(roots.home().c_str(), 0775);

    hvn::ProcessResult r = verify();
    ASSERT_TRUE(r.succeeded()) << r.errorOutput;
    const std::string home = roots.home();
    const std::vector<std::string> expected = {
        "Started verify permissions on disk disk0s2",
        "Permissions differ on \"" + home + "\"; should be drwxr-xr-x ; they are drwxrwxr-x .",
        "Permissions differ on \"" + home + "/.ssh\"; should be drwx------ ; they are drwxr-xr-x .",
        "Permissions differ on \"" + home + "/public\"; should be drwxrwxr-x ; they are drwxrwxrwx .",
        "Permissions differ on \"" + home + "/.ssh/deploy\"; should be -rw------- ; they are -rw-r----- .",
        "Permissions differ on \"" + home + "/.ssh/id_rsa\"; should be -rw------- ; they are -rw-r--r-- .",
        "Permissions differ on \"" + home +
            "/Documents/group\"; should be -rw-r--r-- ; they are -rw-rw-r-- .",
        "Permissions differ on \"" + home +
            "/Documents/open.txt\"; should be -rw-rw-r-- ; they are -rw-rw-rw- .",
        "User differs on \"" + home + "/Documents/theirs\"; should be 0; user is 65534.",
        "Permissions verification complete",
    };
    EXPECT_EQ(lines(r.output), expected);
    // Verifying changes nothing.
    EXPECT_EQ(modeOf(w), 0666u);
    EXPECT_EQ(ownerOf(foreign), 65534u);
}

TEST_F(DiskutilTest, LinksAreNeitherFollowedNorChanged) {
    const std::string outsideFile = roots.writeFile(roots.base() + "/outside/open", "x");
    ::chmod(outsideFile.c_str(), 0666);
    ::chmod((roots.base() + "/outside").c_str(), 0777);
    ASSERT_EQ(::symlink(outsideFile.c_str(), h("to-file").c_str()), 0);
    ASSERT_EQ(::symlink((roots.base() + "/outside").c_str(), h("to-folder").c_str()), 0);
    ASSERT_EQ(::symlink(".", h("loop").c_str()), 0);

    hvn::ProcessResult v = verify();
    EXPECT_EQ(lines(v.output).size(), 2u) << v.output;
    hvn::ProcessResult r = run({"repairPermissions", "--yes", "disk0s2"});
    ASSERT_TRUE(r.succeeded()) << r.errorOutput;
    EXPECT_EQ(r.output.find("outside"), std::string::npos);
    EXPECT_EQ(modeOf(outsideFile), 0666u);
    EXPECT_EQ(modeOf(roots.base() + "/outside"), 0777u);
    EXPECT_TRUE(fs::is_symlink(h("to-file")));
}

TEST_F(DiskutilTest, RepairAsksAndMendsOnlyOnYes) {
    const std::string w = file("open.txt", 0666);
    const std::string foreign = file("Documents/theirs", 0644);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const std::string key = file(".ssh/id_ecdsa", 0644);

    for (const char* answer : {"n\n", "", "yes please\n"}) {
        hvn::ProcessResult no = run({"repairPermissions", "disk0s2"}, answer);
        EXPECT_EQ(no.exitStatus, 1) << answer;
        EXPECT_EQ(no.output.rfind("Repair permissions on disk disk0s2? (y/N)", 0), 0u) << no.output;
        EXPECT_NE(no.output.find("cancelled"), std::string::npos);
        EXPECT_EQ(modeOf(w), 0666u);
        EXPECT_EQ(ownerOf(foreign), 65534u);
    }

    hvn::ProcessResult yes = run({"repairPermissions", "disk0s2"}, "Y\n");
    ASSERT_TRUE(yes.succeeded()) << yes.errorOutput;
    EXPECT_NE(yes.output.find("Started repair permissions on disk disk0s2\n"), std::string::npos);
    EXPECT_NE(yes.output.find("Repaired \"" + w + "\".\n"), std::string::npos);
    EXPECT_NE(yes.output.find("Repaired \"" + foreign + "\".\n"), std::string::npos);
    EXPECT_EQ(lines(yes.output).back(), "Permissions repair complete");
    EXPECT_EQ(modeOf(w), 0664u);
    EXPECT_EQ(ownerOf(foreign), 0u);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(h(".ssh")) & 077, 0u);

    EXPECT_EQ(lines(verify().output).size(), 2u);
}

TEST_F(DiskutilTest, RepairDropsSetIdBitsWhenTheOwnerChanges) {
    const std::string tool = file("bin/tool", 04755);
    ASSERT_EQ(::chown(tool.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    ::chmod(tool.c_str(), 04777);
    hvn::ProcessResult r = run({"repairPermissions", "--yes", "disk0s2"});
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(ownerOf(tool), 0u);
    EXPECT_EQ(modeOf(tool), 0775u);
}

TEST_F(DiskutilTest, HardLinkedForeignFilesAreReportedButNeverChanged) {
    // A link in the home to a file elsewhere that another user owns: giving it to the home's
    // owner would give away the file it shares its data with.
    const std::string elsewhere = roots.writeFile(roots.base() + "/elsewhere", "secret");
    ::chmod(elsewhere.c_str(), 0666);
    ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::link(elsewhere.c_str(), h("hard").c_str()), 0);

    hvn::ProcessResult v = verify();
    EXPECT_EQ(lines(v.output).size(), 4u) << v.output;
    hvn::ProcessResult r = run({"repairPermissions", "--yes", "disk0s2"});
    EXPECT_NE(r.output.find("Could not repair \"" + h("hard") + "\""), std::string::npos) << r.output;
    EXPECT_EQ(ownerOf(elsewhere), 65534u);
    EXPECT_EQ(modeOf(elsewhere), 0666u);
}

TEST_F(DiskutilTest, OddNamesStayOneLine) {
    file("a\nb", 0666);
    file("tab\there", 0666);
    file(std::string("bad\xff\xfe") + "\"q\"", 0666);
    hvn::ProcessResult r = verify();
    ASSERT_TRUE(r.succeeded());
    std::vector<std::string> got = lines(r.output);
    ASSERT_EQ(got.size(), 5u) << r.output;
    EXPECT_NE(r.output.find("/a\\nb\""), std::string::npos);
    EXPECT_NE(r.output.find("/tab\\there\""), std::string::npos);
    EXPECT_NE(r.output.find("/bad\\xFF\\xFE\\\"q\\\"\""), std::string::npos);
    // The repair finds the real names behind the escapes.
    run({"repairPermissions", "--yes", "disk0s2"});
    EXPECT_EQ(modeOf(h("a\nb")), 0664u);
}

TEST_F(DiskutilTest, DeepTreesAreWalkedWithoutRecursion) {
    std::string rel;
    for (int i = 0; i < 300; ++i) rel += "d/";
    const std::string deep = file(rel + "open", 0666);
    hvn::ProcessResult r = verify();
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(lines(r.output).size(), 3u);
    EXPECT_NE(r.output.find(deep), std::string::npos);
}

TEST_F(DiskutilTest, OtherMountsAreNotEntered) {
    folder("mnt", 0755);
    hvn::test::ScopedMount mount = hvn::test::ScopedMount::tmpfs(h("mnt"), 1 << 20);
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    const std::string inside = file("mnt/open", 0666);
    ::chmod(h("mnt").c_str(), 0777);
    hvn::ProcessResult r = run({"repairPermissions", "--yes", "disk0s2"});
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(lines(r.output).size(), 2u) << r.output;
    EXPECT_EQ(modeOf(inside), 0666u);
}

TEST_F(DiskutilTest, AsAUserUnreadableFoldersAreSkippedAndOwnersLeft) {
    if (!hvn::test::canRunAsNobody()) GTEST_SKIP() << "needs root to run the check as nobody";
    const std::string open = file("open", 0666);
    const std::string rootOwned = file("rootfile", 0644);
    folder("closed", 0755);
    file("closed/inner", 0666);
    ::chmod(h("closed").c_str(), 0700);
    for (const std::string& p : {roots.home(), open, h("closed"), h("closed/inner")}) {
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
    ::chmod(h("closed").c_str(), 0);  // even its owner cannot list it

    int rc = hvn::test::runAsNobody([&] {
        hvn::ProcessResult r = hvn::Process::run(kDiskutil, {"repairPermissions", "--yes", "disk0s2"});
        std::vector<std::string> got = lines(r.output);
        if (!r.succeeded()) return 10;
        if (r.errorOutput.find("Skipped \"" + h("closed") + "\"") == std::string::npos) return 11;
        if (r.output.find("User differs on \"" + rootOwned + "\"; should be 65534; user is 0.") ==
            std::string::npos)
            return 12;
        if (r.output.find("administrator rights") == std::string::npos) return 13;
        if (r.output.find("Repaired \"" + open + "\".") == std::string::npos) return 14;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(modeOf(open), 0644u);  // nobody's group is no private group
    EXPECT_EQ(ownerOf(rootOwned), 0u);
    EXPECT_EQ(modeOf(h("closed/inner")), 0666u);
}

}  // namespace
