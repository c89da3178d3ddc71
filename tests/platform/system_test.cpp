// Guard, folders, machine id, ports, links, GPUs, libraries, files and
// address literals.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "support/env_table.h"

#include "platform/durable_io.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/gpu_probe.h"
#include "platform/hard_link.h"
#include "platform/instance_guard.h"
#include "platform/machine_id.h"
#include "platform/net_address.h"
#include "platform/port_probe.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace velq::platform;
using velq::test::read_file;
using velq::test::TempDir;
using velq::test::write_file;

using velq::test::env_table;

// The guard name carries the process id, so separate test runs on one machine never ask for the
// same guard, and the first check proves nothing holds it before the test starts.
TEST(InstanceGuard, OneHolderAtATime) {
  std::string name = "velq-test-guard-" + std::to_string(::getpid());
  EXPECT_FALSE(instance_guard_held(name));
  {
    // `first` keeps the guard until the closing brace, so a second acquire in the same process is
    // refused as AlreadyHeld with EADDRINUSE as its error, not granted twice.
    auto first = InstanceGuard::acquire(name);
    ASSERT_EQ(first.status(), InstanceGuard::Status::Acquired);
    EXPECT_TRUE(instance_guard_held(name));
    auto second = InstanceGuard::acquire(name);
    EXPECT_EQ(second.status(), InstanceGuard::Status::AlreadyHeld);
    EXPECT_EQ(second.error(), EADDRINUSE);
  }
  // Released with its holder.
  EXPECT_FALSE(instance_guard_held(name));
  // After the block ends the name can be acquired again; this returned guard is a temporary and is
  // released at the end of the full expression, so it does not disturb the next check.
  EXPECT_EQ(InstanceGuard::acquire(name).status(), InstanceGuard::Status::Acquired);
  // A 200-character name gives Failed rather than AlreadyHeld, which keeps an unusable name apart
  // from a guard that is merely taken.
  EXPECT_EQ(InstanceGuard::acquire(std::string(200, 'x')).status(), InstanceGuard::Status::Failed);
}

// home_folder prefers USERPROFILE and falls back to HOME, and an empty USERPROFILE counts as
// unset; public_folder applies the same rule with PUBLIC before HOME. env_table builds the
// variable set that each call reads.
TEST(Folders, HomeAndPublicFallbacks) {
  EXPECT_EQ(home_folder(env_table({{"USERPROFILE", "/p"}, {"HOME", "/h"}})), "/p");
  EXPECT_EQ(home_folder(env_table({{"USERPROFILE", ""}, {"HOME", "/h"}})), "/h");
  // Neither set: the passwd entry of the user.
  EXPECT_TRUE(home_folder(env_table({})).has_value());
  EXPECT_EQ(public_folder(env_table({{"PUBLIC", "/pub"}, {"HOME", "/h"}})), "/pub");
  EXPECT_EQ(public_folder(env_table({{"PUBLIC", ""}, {"HOME", "/h"}})), "/h");
}

// The variables are first set in the real process environment, so the override and the removal act
// on inherited entries; environment_with returns NAME=value strings.
TEST(Environment, ChildEnvironmentReplacesAndRemoves) {
  ::setenv("VELQ_ENV_KEEP", "1", 1);
  ::setenv("VELQ_ENV_DROP", "1", 1);
  // A value keeps everything after the name's '=', so "x=y" survives whole as VELQ_ENV_NEW=x=y.
  auto env = environment_with({{"VELQ_ENV_KEEP", "2"}, {"VELQ_ENV_NEW", "x=y"}}, {"VELQ_ENV_DROP"});
  auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
  EXPECT_TRUE(has("VELQ_ENV_KEEP=2"));
  EXPECT_FALSE(has("VELQ_ENV_KEEP=1"));
  EXPECT_TRUE(has("VELQ_ENV_NEW=x=y"));
  // Removal is checked by prefix, so an entry for VELQ_ENV_DROP with any value would fail the
  // test, not only "=1".
  EXPECT_FALSE(std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("VELQ_ENV_DROP="); }));
  ::unsetenv("VELQ_ENV_KEEP");
  ::unsetenv("VELQ_ENV_DROP");
  // env_value reads the live environment, so after unsetenv it gives nullopt rather than the
  // earlier "1".
  EXPECT_EQ(env_value("VELQ_ENV_KEEP"), std::nullopt);
}

// read_machine_id tries the paths in order: it skips a missing file and one that holds only a
// newline, then returns the first non-empty content with its surrounding whitespace trimmed, so
// "other" is never read. If only missing or empty files are given, it returns nullopt.
TEST(MachineId, FirstNonEmptyFileTrimmed) {
  TempDir dir;
  write_file(dir / "empty", "\n");
  write_file(dir / "id", "  4c4c4544004d3510\n");
  write_file(dir / "other", "ffff\n");
  EXPECT_EQ(read_machine_id({(dir / "missing").string(), (dir / "empty").string(), (dir / "id").string(),
                             (dir / "other").string()}),
            "4c4c4544004d3510");
  EXPECT_EQ(read_machine_id({(dir / "missing").string(), (dir / "empty").string()}), std::nullopt);
}

// The text follows the Linux TCP socket table layout: a header, then rows whose local address ends
// in a hex port and whose "st" column is the socket state. Rows count only in the listening state,
// whether the address is 8 hex digits (IPv4) or 32 (IPv6).
TEST(PortProbe, ParsesListeningSockets) {
  const char* text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2380 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1\n"
      "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 2\n"
      "   2: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 0 0 0 0 0 3\n";
  // 0x2380 = 9088 listening; 0x1F90 = 8080 listening on IPv6; 0xC350 is a
  // connection to 8080, not a listener.
  EXPECT_EQ(listening_ports(text), (std::set<int>{9088, 8080}));
  // Empty input gives an empty set, not an error.
  EXPECT_TRUE(listening_ports("").empty());
}

// The address is value-initialised, so its port is 0 and the kernel picks a free loopback port,
// which getsockname then reads back; the probe must tell a merely bound socket from a listening
// one.
TEST(PortProbe, SeesALiveListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // sin_port is stored in network byte order, so ntohs turns it into the port number.
  int port = ntohs(addr.sin_port);
  EXPECT_FALSE(is_port_listening(port));  // bound, not listening
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(is_port_listening(port));
  ::close(fd);
  // Once the socket is closed nothing listens on the port, so the probe must report false again.
  EXPECT_FALSE(is_port_listening(port));
}

// Equal inode numbers prove both names refer to one file. A second link onto an existing name
// fails with EEXIST instead of replacing it, and a missing source gives ENOENT without the
// cross_device flag.
TEST(HardLink, LinksAndReportsFailures) {
  TempDir dir;
  write_file(dir / "model.gguf", "weights");
  auto ok = make_hard_link((dir / "model.gguf").string(), (dir / "link.gguf").string());
  EXPECT_TRUE(ok.ok());
  struct stat a {}, b {};
  ::stat((dir / "model.gguf").c_str(), &a);
  ::stat((dir / "link.gguf").c_str(), &b);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(make_hard_link((dir / "model.gguf").string(), (dir / "link.gguf").string()).error, EEXIST);
  auto missing = make_hard_link((dir / "missing").string(), (dir / "x").string());
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(missing.cross_device);
}

// The test needs /dev/shm on another device than the temp folder; equal st_dev values mean one
// file system and the test is skipped. The target is unlinked before the checks, so no stray link
// is left even if linking unexpectedly succeeds.
TEST(HardLink, DifferentFileSystemsAreTheCrossDeviceCase) {
  TempDir dir;
  write_file(dir / "f", "x");
  struct stat here {}, shm {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.str().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system to link across";
  std::string target = "/dev/shm/velq-link-test-" + std::to_string(::getpid());
  auto r = make_hard_link((dir / "f").string(), target);
  ::unlink(target.c_str());
  EXPECT_EQ(r.error, EXDEV);
  EXPECT_TRUE(r.cross_device);
}

// A parsed setting makes probe_gpu_memory return it as given. "none" means no GPUs. A comma list
// gives one byte count per GPU in order, with spaces around entries allowed and a zero kept.
TEST(GpuProbe, SettingOverridesTheProbe) {
  EXPECT_EQ(probe_gpu_memory(parse_gpu_memory_setting("none")), std::vector<uint64_t>{});
  EXPECT_EQ(probe_gpu_memory(parse_gpu_memory_setting("8589934592, 0,4294967296")),
            (std::vector<uint64_t>{8589934592ull, 0, 4294967296ull}));
  // Rejected: empty text, an empty entry ("1," or "1,,2"), a sign, a unit suffix, and a value too
  // large for uint64_t; spaces around "none" are accepted.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"1", true}, {" none ", true}, {"", false}, {"1,", false}, {"1,,2", false}, {"-1", false},
               {"8G", false}, {"99999999999999999999999", false}};
  // The case text is streamed into the failure message, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(parse_gpu_memory_setting(c.text).has_value(), c.valid) << c.text;
}

// probe_sysfs_vram reads mem_info_vram_total only from cardN folders, in card order rather than
// the order they were written, so card0 comes before card1. "card0-DP-1" and "renderD128" are
// ignored, card2 without the file is left out instead of counted as zero, and a missing root gives
// an empty list.
TEST(GpuProbe, ReadsSysfsVramTotalsInCardOrder) {
  TempDir dir;
  write_file(dir / "card1/device/mem_info_vram_total", "4294967296\n");
  write_file(dir / "card0/device/mem_info_vram_total", "8589934592\n");
  write_file(dir / "card0-DP-1/device/mem_info_vram_total", "1\n");  // a connector
  fs::create_directories(dir / "card2/device");                        // no VRAM published
  write_file(dir / "renderD128/device/mem_info_vram_total", "2\n");
  EXPECT_EQ(probe_sysfs_vram(dir.str()), (std::vector<uint64_t>{8589934592ull, 4294967296ull}));
  EXPECT_TRUE(probe_sysfs_vram((dir / "missing").string()).empty());
}

// Returns the first of these fixed libz paths that exists, or nullopt; the copy test needs a real
// shared object.
std::optional<fs::path> system_zlib() {
  for (const char* p : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/libz.so.1",
                        "/usr/lib/aarch64-linux-gnu/libz.so.1"})
    if (fs::exists(p)) return fs::path(p);
  return std::nullopt;
}

// load_library takes a bare library name. A failed handle has a nonzero error, and even "malloc"
// resolves to null through it, so lookups on a failed load never reach symbols already in the
// process.
TEST(DynamicLibrary, LoadsByNameAndResolvesSymbols) {
  auto lib = load_library("libz.so.1");
  ASSERT_TRUE(lib.loaded()) << lib.message;
  EXPECT_NE(find_symbol(lib, "zlibVersion"), nullptr);
  EXPECT_EQ(find_symbol(lib, "NoSuchSymbolVelq"), nullptr);
  auto missing = load_library("libvelq-no-such-library.so");
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.error, 0);
  EXPECT_EQ(find_symbol(missing, "malloc"), nullptr);  // never the global scope
}

// The copy is owned by the test user; at mode 0644 load_library_if_trusted loads it and resolves
// symbols, but EPERM follows once group (0664) or others (0646) may write it. A missing path gives
// ENOENT, a folder is not loaded, and a non-ELF file fails with a message.
TEST(DynamicLibrary, DataRootCopyLoadsOnlyWhenOwnedAndNotWritableByOthers) {
  auto zlib = system_zlib();
  if (!zlib) GTEST_SKIP() << "no libz.so.1 to copy";
  TempDir dir;
  fs::path copy = dir / "libkvorn.so";
  fs::copy_file(*zlib, copy);
  ::chmod(copy.c_str(), 0644);
  auto lib = load_library_if_trusted(copy.string());
  ASSERT_TRUE(lib.loaded()) << lib.message;
  EXPECT_NE(find_symbol(lib, "zlibVersion"), nullptr);

  for (mode_t mode : {0664, 0646}) {
    ::chmod(copy.c_str(), mode);
    auto refused = load_library_if_trusted(copy.string());
    // std::oct makes the failure message show the mode in octal.
    EXPECT_FALSE(refused.loaded()) << std::oct << mode;
    EXPECT_EQ(refused.error, EPERM);
  }
  EXPECT_EQ(load_library_if_trusted((dir / "missing.so").string()).error, ENOENT);
  fs::create_directories(dir / "folder.so");
  EXPECT_FALSE(load_library_if_trusted((dir / "folder.so").string()).loaded());
  write_file(dir / "garbage.so", "not an ELF file");
  ::chmod((dir / "garbage.so").c_str(), 0600);
  auto garbage = load_library_if_trusted((dir / "garbage.so").string());
  EXPECT_FALSE(garbage.loaded());
  EXPECT_FALSE(garbage.message.empty());
}

// Opening a FIFO for reading blocks until a writer appears, so returns_without_a_writer checks
// that the load returns without one. The file type is checked first, giving EINVAL and "not a
// regular file".
TEST(DynamicLibrary, FifoInTheDataRootIsRefusedWithoutBlocking) {
  TempDir dir;
  velq::test::make_fifo(dir / "libkvorn.so");
  LoadedLibrary lib;
  EXPECT_TRUE(velq::test::returns_without_a_writer(
      dir / "libkvorn.so", [&] { lib = load_library_if_trusted((dir / "libkvorn.so").string()); }));
  EXPECT_FALSE(lib.loaded());
  EXPECT_EQ(lib.error, EINVAL);
  EXPECT_NE(lib.message.find("not a regular file"), std::string::npos) << lib.message;
}

// create_directories makes every missing parent with the given mode and returns 0 or an errno
// value. Folders that already exist are accepted and their mode is left alone; a regular file in
// the path gives ENOTDIR, and an empty path gives ENOENT.
TEST(FileSystem, CreatesPrivateFoldersWithParents) {
  TempDir dir;
  std::string deep = (dir / "a/b/c").string();
  EXPECT_EQ(create_directories(deep, 0700), 0);
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of((dir / p).string()), 0700) << p;
  ::chmod((dir / "a").c_str(), 0755);
  EXPECT_EQ(create_directories(deep, 0700), 0);  // existing: fine, mode kept
  EXPECT_EQ(mode_of((dir / "a").string()), 0755);
  write_file(dir / "file", "x");
  EXPECT_EQ(create_directories((dir / "file/sub").string(), 0700), ENOTDIR);
  EXPECT_EQ(create_directories("", 0700), ENOENT);
}

// The old content is replaced whole and the requested mode is applied. The folder holds exactly
// one entry afterwards, so no temporary file is left next to the target. A missing parent makes
// the write fail without creating that parent, and mode_of gives -1 for a missing path.
TEST(FileSystem, AtomicWriteReplacesWhole) {
  TempDir dir;
  std::string path = (dir / "meta").string();
  write_file(path, "old");
  EXPECT_EQ(write_file_atomically(path, "new content", 0600), 0);
  EXPECT_EQ(read_file(path), "new content");
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
  EXPECT_NE(write_file_atomically((dir / "missing/meta").string(), "x", 0600), 0);
  EXPECT_EQ(mode_of((dir / "missing").string()), -1);
}

TEST(FileSystem, AtomicWriteReportsAFolderThatCannotBeSynced) {
  // A folder we may write in but not open for reading: the new name is made,
  // but the folder sync that makes it durable cannot happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any folder";
  // Mode 0300 gives write and search on the folder but not read, so the write returns EACCES while
  // sync_folder_of fails; with 0700 restored the sync succeeds, and a missing folder still fails.
  TempDir dir;
  fs::create_directories(dir / "blind");
  ::chmod((dir / "blind").c_str(), 0300);
  EXPECT_EQ(write_file_atomically((dir / "blind/meta").string(), "x", 0600), EACCES);
  EXPECT_FALSE(sync_folder_of((dir / "blind/meta").string()));
  ::chmod((dir / "blind").c_str(), 0700);
  EXPECT_TRUE(sync_folder_of((dir / "blind/meta").string()));
  EXPECT_FALSE(sync_folder_of((dir / "missing/meta").string()));
}

TEST(NetAddress, LiteralsAndLoopback) {
  struct Case {
    const char* text;
    bool literal;
    bool loopback;
  } cases[] = {{"127.0.0.1", true, true},   {"127.8.9.10", true, true}, {"::1", true, true},
               {"::ffff:127.0.0.1", true, true}, {"0.0.0.0", true, false}, {"192.168.1.5", true, false},
               {"fe80::1", true, false},    {"localhost", false, false}, {"127.1", false, false},
               {"", false, false},          {"1.2.3.4.5", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_ip_literal(c.text), c.literal) << c.text;
    EXPECT_EQ(is_loopback_literal(c.text), c.loopback) << c.text;
  }
}

}  // namespace

// The three checks follow symbolic links: a link to a folder counts as a folder, a dangling link
// counts as nothing, and a path below a regular file is simply absent.
TEST(FileSystem, WhatStandsAtAPathFollowsLinks) {
  TempDir dir;
  const std::string root = dir.path().string();
  velq::test::write_file(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(dir.path() / "folder", dir.path() / "folder-link");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  struct Case {
    const char* name;
    bool exists, file, folder;
  } cases[] = {{"file", true, true, false},         {"folder", true, false, true},
               {"folder-link", true, false, true},  {"dangling", false, false, false},
               {"missing", false, false, false},    {"file/below", false, false, false}};
  for (const auto& c : cases) {
    const std::string path = root + "/" + c.name;
    EXPECT_EQ(velq::platform::path_exists(path), c.exists) << c.name;
    EXPECT_EQ(velq::platform::is_regular_file(path), c.file) << c.name;
    EXPECT_EQ(velq::platform::is_folder(path), c.folder) << c.name;
  }
}
