// The Windows build, run under wine: the seam's guarantees on real files, and the programs with
// names outside the ANSI code page.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

#include "failure.h"
#include "io/file_system.h"
#include "io/replace.h"
#include "support/example_file.h"
#include "support/process.h"
#include "support/vrk_builder.h"
#include "utf16.h"

namespace {

using test_support::read_file;
using test_support::run_program;
using test_support::write_file;
namespace io = marlet::io;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string utf8(const std::u8string& text) {
    return {text.begin(), text.end()};
}

TEST(Windows, TheSeamSharesLocksAndReplacesAsWrittenDown) {
    test_support::temp_folder folder;
    io::file_system& files = io::real_file_system();
    const std::string file = (folder / "shapes.vrk").string();
    write_file(file, "original");

    // Held for update, the file may be read and opened for update by others, so that a second
    // run can wait for the lock; a program that shares no writing is told apart (EBUSY).
    const auto held = files.open(file, io::open_mode::update);
    ASSERT_TRUE(held);
    const io::open_file update{files, *held};
    EXPECT_GE(*held, 3);
    const auto second = files.open(file, io::open_mode::update);
    ASSERT_TRUE(second);
    static_cast<void>(files.close(*second));
    const HANDLE alone = ::CreateFileW(std::filesystem::path{file}.wstring().c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(alone, INVALID_HANDLE_VALUE);  // this run shares writing, so it cannot refuse it
    const auto reader = files.open(file, io::open_mode::read);
    ASSERT_TRUE(reader);
    const io::open_file read{files, *reader};

    // An exclusive lock keeps out a shared one, which says so at once.
    const auto locked = files.lock(update.get(), io::lock_kind::exclusive, false);
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, io::lock_outcome::locked);
    const auto busy = files.lock(read.get(), io::lock_kind::shared, false);
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, io::lock_outcome::busy);

    // New files are made exclusively; a folder cannot be locked, as one held by its path alone
    // cannot on Linux.
    const auto folder_handle = files.open_folder(folder.path().string());
    ASSERT_TRUE(folder_handle);
    const io::open_file held_folder{files, *folder_handle};
    const auto existing = files.open_at(held_folder.get(), "shapes.vrk", io::open_mode::create_new);
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().code, EEXIST);
    // Held, the folder cannot be renamed by another program meanwhile.
    const std::filesystem::path moved = folder.path().string() + "-moved";
    EXPECT_FALSE(::MoveFileW(folder.path().wstring().c_str(), moved.wstring().c_str()));
    // Nor can the file be removed or renamed while it is held for update.
    const std::wstring wide_file = std::filesystem::path{file}.wstring();
    EXPECT_FALSE(::DeleteFileW(wide_file.c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::MoveFileW(wide_file.c_str(), (folder / "moved.vrk").wstring().c_str()));
    const auto folder_lock = files.lock(held_folder.get(), io::lock_kind::exclusive, false);
    ASSERT_FALSE(folder_lock);
    EXPECT_EQ(folder_lock.error().code, EBADF);
    EXPECT_FALSE(files.open_at(held_folder.get(), ".", io::open_mode::unnamed));

    // A backup put in place over an older one by name, under a name outside the code page.
    const std::string backup = utf8(u8"sh\u00e4pes \u03a9.bak");
    write_file(folder.path() / std::filesystem::path{u8"sh\u00e4pes \u03a9.bak"}, "old backup");
    {
        io::scratch_file scratch{files, held_folder.get(), backup};
        const auto like = files.status(update.get());
        ASSERT_TRUE(like);
        ASSERT_TRUE(scratch.create(update.get(), *like));
        ASSERT_TRUE(files.write(scratch.get(), 0, bytes_of("new backup")));
        ASSERT_TRUE(scratch.rename_over());
    }
    EXPECT_EQ(read_file(folder.path() / std::filesystem::path{u8"sh\u00e4pes \u03a9.bak"}),
              "new backup");
    auto names = files.names_in(held_folder.get());
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"shapes.vrk", backup}));

    // Reads and writes at offsets, and the file's status.
    ASSERT_TRUE(files.write(update.get(), 4, bytes_of("INAL")));
    ASSERT_TRUE(files.sync(update.get()));
    std::uint8_t into[8];
    const auto got = io::read_fully(files, read.get(), 0, into);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(into), *got), "origINAL");
    const auto status = files.status(read.get());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->regular);
    EXPECT_EQ(status->size, 8u);
}

// Each program carries a manifest that lets it use paths over MAX_PATH (wine has no such limit,
// so the manifest itself is read), and asks for no active code page: the programs use the wide API.
TEST(Windows, EachProgramIsLongPathAware) {
    for (const std::string program : {MARLET_BINARY, MARLET_LIST_BINARY, MARLET_CHECK_BINARY}) {
        SCOPED_TRACE(program);
        const HMODULE module =
            ::LoadLibraryExW(marlet::to_utf16(program).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << ::GetLastError();
        const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(found, nullptr) << "no manifest";
        const HGLOBAL loaded = ::LoadResource(module, found);
        ASSERT_NE(loaded, nullptr);
        const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                                   ::SizeofResource(module, found));
        ::FreeLibrary(module);
        EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos)
            << manifest;
        EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << manifest;
    }
}

TEST(Windows, ProgramsTakeNamesOutsideTheCodePage) {
    test_support::temp_folder folder;
    const std::filesystem::path file{u8"\u03a9mega.vrk"};
    write_file(folder.path() / file, read_file(EXAMPLES_DIR "/shapes.vrk"));
    const auto run = run_program(
        MARLET_BINARY, {utf8(u8"\u03a9mega"), EXAMPLES_DIR "/shapes.edits"}, folder.path());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output,
              "MARLET -- Structure Compiler Editing Utility 0.1\n"
              "Keeps a backup of what it edits; see marlet.txt, and marlet-check to try edits.\n" +
                  utf8(u8"\u03a9mega.vrk") + " has 5 Structures and 4 Typedefs\n" +
                  "............ Done.\n");
    EXPECT_EQ(read_file(folder.path() / std::filesystem::path{u8"\u03a9mega.bak"}),
              read_file(EXAMPLES_DIR "/shapes.vrk"));

    // The companions read it back; the listing shows the name's bytes beyond ASCII as \xHH.
    const auto list = run_program(MARLET_LIST_BINARY, {utf8(u8"\u03a9mega")}, folder.path());
    EXPECT_EQ(list.status, 0) << list.errors;
    EXPECT_TRUE(list.output.starts_with("\\xce\\xa9mega.vrk: 5 structures")) << list.output;
    const auto diff =
        run_program(MARLET_LIST_BINARY, {"--diff", utf8(u8"\u03a9mega.bak"), utf8(u8"\u03a9mega")},
                    folder.path());
    EXPECT_EQ(diff.status, 1) << diff.errors;
    EXPECT_TRUE(diff.output.starts_with("Point: flag 1 -> 0\n")) << diff.output;
    const auto check = run_program(
        MARLET_CHECK_BINARY, {utf8(u8"\u03a9mega"), EXAMPLES_DIR "/shapes.edits"}, folder.path());
    EXPECT_EQ(check.status, 0) << check.errors;
    EXPECT_EQ(check.output.substr(check.output.rfind(": ") + 2),
              "16 lines, 0 fields would change, 0 lines match nothing\n");
}

// A symbolic link at the backup name is replaced by the new backup, as a name: the file it
// points to keeps its bytes.
TEST(Windows, ALinkAtTheBackupNameIsReplacedNotWrittenThrough) {
    test_support::temp_folder folder;
    write_file(folder / "shapes.vrk", read_file(EXAMPLES_DIR "/shapes.vrk"));
    write_file(folder / "victim", "keep me");
    if (!::CreateSymbolicLinkW((folder / "shapes.bak").wstring().c_str(),
                               (folder / "victim").wstring().c_str(), 0)) {
        GTEST_SKIP() << "this system makes no symbolic link for this user (error "
                     << ::GetLastError() << ")";
    }
    const auto run =
        run_program(MARLET_BINARY, {"shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(read_file(folder / "victim"), "keep me");
    EXPECT_EQ(read_file(folder / "shapes.bak"), read_file(EXAMPLES_DIR "/shapes.vrk"));
    const DWORD attributes = ::GetFileAttributesW((folder / "shapes.bak").wstring().c_str());
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

const std::string banner =
    "MARLET -- Structure Compiler Editing Utility 0.1\n"
    "Keeps a backup of what it edits; see marlet.txt, and marlet-check to try edits.\n";

// A second run waits for the first one's lock, as on Linux; a program that holds the file
// without sharing its writing is named, and the file left alone.
TEST(Windows, ASecondRunWaitsAndAnotherProgramIsNamed) {
    test_support::temp_folder folder;
    const std::string original = read_file(EXAMPLES_DIR "/shapes.vrk");
    write_file(folder / "shapes.vrk", original);
    const std::wstring file = (folder / "shapes.vrk").wstring();
    {
        // Held as a run holds it, and let go of while the second run waits.
        const HANDLE first =
            ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        OVERLAPPED whole{};
        ASSERT_TRUE(::LockFileEx(first, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
        std::thread let_go{[first] {
            ::Sleep(1500);
            OVERLAPPED all{};
            ::UnlockFileEx(first, 0, MAXDWORD, MAXDWORD, &all);
            ::CloseHandle(first);
        }};
        const auto run =
            run_program(MARLET_BINARY, {"shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
        let_go.join();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, banner +
                                  "Waiting for another program to let go of its lock on "
                                  "shapes.vrk.\n"
                                  "shapes.vrk has 5 Structures and 4 Typedefs\n"
                                  "............ Done.\n");
        EXPECT_EQ(read_file(folder / "shapes.bak"), original);
    }
    const std::string edited = read_file(folder / "shapes.vrk");
    const HANDLE other = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const auto refused =
        run_program(MARLET_BINARY, {"shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
    // marlet-check foresees it, with marlet's status.
    const auto foreseen =
        run_program(MARLET_CHECK_BINARY, {"shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
    ::CloseHandle(other);
    EXPECT_EQ(foreseen.status, 1);
    EXPECT_NE(foreseen.output.find(": marlet would refuse: shapes.vrk is in use by another "
                                   "program; it was left unchanged.\n"),
              std::string::npos)
        << foreseen.output;
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              banner + "shapes.vrk is in use by another program; it was left unchanged.\n");
    EXPECT_EQ(read_file(folder / "shapes.vrk"), edited);
    EXPECT_EQ(read_file(folder / "shapes.bak"), original);
}

// Runs on two files that share a backup (a.b.vrk and a.c.vrk, a.bak) are kept apart by a lock on
// the backup's name, in any case, that puts nothing in the folder; the second waits, saying so.
TEST(Windows, RunsOnFilesSharingABackupTakeTurns) {
    test_support::temp_folder folder;
    const std::string original = read_file(EXAMPLES_DIR "/shapes.vrk");
    write_file(folder / "a.b.vrk", original);
    write_file(folder / "a.c.vrk", original);
    write_file(folder / "e.edits", read_file(EXAMPLES_DIR "/shapes.edits"));
    std::promise<void> held;
    std::thread first{[&] {
        // As a run on a.b.vrk holds it, let go of while the second run waits.
        io::file_system& files = io::real_file_system();
        const auto opened = files.open_folder(folder.path().string());
        const io::open_file in{files, opened ? *opened : -1};
        const auto name = files.open_name_lock(in.get(), "A.BAK");
        const auto locked = name ? files.lock(*name, io::lock_kind::exclusive, false)
                                 : io::result<io::lock_outcome>{name.error()};
        EXPECT_TRUE(locked && *locked == io::lock_outcome::locked);
        held.set_value();
        ::Sleep(1500);
        if (name) {
            EXPECT_TRUE(files.close(*name));
        }
    }};
    held.get_future().wait();
    const auto run = run_program(MARLET_BINARY, {"a.c.vrk", "e.edits"}, folder.path());
    first.join();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, banner +
                              "Waiting for another program to let go of its lock on a.bak.\n"
                              "a.c.vrk has 5 Structures and 4 Typedefs\n"
                              "............ Done.\n");
    EXPECT_EQ(read_file(folder / "a.bak"), original);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator{folder.path()})
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.b.vrk", "a.bak", "a.c.vrk", "e.edits"}));
}

// A structure file dropped onto marlet.exe comes alone, and Notepad adds .txt to the name of an
// edit file: each gets the line of the missing edit file, then one that says what to do.
TEST(Windows, AMissingEditFileIsExplained) {
    test_support::temp_folder folder;
    const std::string original = read_file(EXAMPLES_DIR "/shapes.vrk");
    write_file(folder / "shapes.vrk", original);
    write_file(folder / "e.edits.txt", "/x+Point\n");
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"shapes"},
         "\nUnable to open  file \nThe second argument names the edit file of slash commands to "
         "apply to shapes.vrk: marlet shapes.vrk EDIT-FILE (marlet-check with the same two tries "
         "it first).\n"},
        {{"shapes", "e.edits"},
         "\nUnable to open  file e.edits\ndid you mean e.edits.txt? (Notepad adds .txt)\n"},
        // As marlet has always answered them where no such file is there.
        {{"missing"}, "\nUnable to open  file \n"},
        {{"shapes", "other.edits"}, "\nUnable to open  file other.edits\n"},
    };
    for (const auto& [arguments, output] : cases) {
        SCOPED_TRACE(arguments.back());
        const auto run = run_program(MARLET_BINARY, arguments, folder.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, banner + output);
    }
    EXPECT_EQ(read_file(folder / "shapes.vrk"), original);
    EXPECT_FALSE(std::filesystem::exists(folder / "shapes.bak"));
}

// --json read by a Windows program (JScript, as cscript runs it): the file's name as the system
// gives it, texts from the file as the characters of the ANSI code page.
TEST(Windows, JsonReadsAsWindowsProgramsReadIt) {
    // A name and a description in the code page, and the characters' codes of the three names.
    // The file's name is outside the code page where wine can name such a file: under the other
    // two, LANG names a locale that this system lacks, and wine names files in ASCII alone.
    const struct {
        UINT code_page;
        std::u8string file;
        const char* name;
        const char* description;
        const char* codes;
    } cases[] = {
        {1252, u8"\u03a9mega",
         "Gr\xf6\xdf"
         "e",
         "\x80", "937 109 101 103 97 46 118 114 107 / 71 114 246 223 101 / 8364"},
        {1251, u8"omega", "\xcf\xf0\xe8", "\x80",
         "111 109 101 103 97 46 118 114 107 / 1055 1088 1080 / 1026"},
        {932, u8"omega", "\x82\xa0", "\x81\x40",
         "111 109 101 103 97 46 118 114 107 / 12354 / 12288"},
    };
    // Run again under the ANSI code pages that wine takes from LANG, each named here.
    if (const char* expected = std::getenv("MARLET_TEST_ACP")) {
        ASSERT_EQ(std::to_string(::GetACP()), expected);
    }
    const auto c = std::find_if(std::begin(cases), std::end(cases),
                                [](const auto& c) { return c.code_page == ::GetACP(); });
    if (c == std::end(cases)) GTEST_SKIP() << "no case for the ANSI code page " << ::GetACP();
    test_support::temp_folder folder;
    vrk::file f;
    f.structures.push_back({.name = c->name, .description = c->description, .members = {}});
    write_file(folder.path() / std::filesystem::path{c->file + u8".vrk"}, vrk::build_string(f));
    const auto listed = run_program(MARLET_LIST_BINARY, {"--json", utf8(c->file)}, folder.path());
    ASSERT_EQ(listed.status, 0) << listed.errors;
    write_file(folder / "listing.json", listed.output);
    write_file(folder / "read.js",
               "var text = new ActiveXObject('Scripting.FileSystemObject')"
               ".OpenTextFile('listing.json').ReadAll();\n"
               "var listing = eval('(' + text + ')');\n"
               "function codes(s) { var c = []; for (var i = 0; i < s.length; ++i) "
               "c.push(s.charCodeAt(i)); return c.join(' '); }\n"
               "WScript.Echo(codes(listing.file) + ' / ' + codes(listing.structures[0].name) + "
               "' / ' + codes(listing.structures[0].description));\n");
    wchar_t system[MAX_PATH];
    ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::string cscript = marlet::to_utf8(system) + "\\cscript.exe";
    const auto read = run_program(cscript, {"//nologo", "read.js"}, folder.path());
    EXPECT_EQ(read.status, 0) << read.errors;
    EXPECT_EQ(read.output, std::string{c->codes} + "\r\n");
}

// Edit files as Notepad saves them, UTF-8 and "Unicode", become the ANSI code page's bytes,
// without best-fit characters: a structure named in the code page is found by its UTF-8 name,
// a character of two bytes under a double-byte code page counts as two, and a character that the
// code page lacks stops the run at its line. Run under each ANSI code page that wine takes from
// LANG.
TEST(Windows, Utf8AndUtf16EditFilesBecomeTheAnsiCodePagesBytes) {
    // The structure's name and the member's description in the code page, and both in UTF-8
    // and in UTF-16 (little-endian, its units as bytes).
    const struct {
        UINT code_page;
        std::string name;
        std::string description;
        std::string name_utf8;
        std::string description_utf8;
        std::string name_utf16;
        std::string description_utf16;
    } pages[] = {
        {1252,
         "Gr\xf6\xdf"
         "e",
         "in \x80",
         "Gr\xc3\xb6\xc3\x9f"
         "e",
         "in \xe2\x82\xac", std::string{"G\0r\0\xf6\0\xdf\0e\0", 10},
         std::string{"i\0n\0 \0\xac\x20", 8}},
        {1251, "\xd0\xe0\xe7\xec\xe5\xf0", "\xe2 \x88",
         "\xd0\xa0\xd0\xb0\xd0\xb7\xd0\xbc\xd0\xb5\xd1\x80", "\xd0\xb2 \xe2\x82\xac",
         std::string{"\x20\x04\x30\x04\x37\x04\x3c\x04\x35\x04\x40\x04", 12},
         std::string{"\x32\x04 \0\xac\x20", 6}},
        {932, "\x82\xa0", "\x82\xa0\x82\xa2", "\xe3\x81\x82", "\xe3\x81\x82\xe3\x81\x84",
         std::string{"\x42\x30", 2}, std::string{"\x42\x30\x44\x30", 4}},
    };
    if (const char* expected = std::getenv("MARLET_TEST_ACP")) {
        ASSERT_EQ(std::to_string(::GetACP()), expected);
    }
    const auto page = std::find_if(std::begin(pages), std::end(pages),
                                   [](const auto& p) { return p.code_page == ::GetACP(); });
    if (page == std::end(pages)) GTEST_SKIP() << "no case for the ANSI code page " << ::GetACP();
    vrk::file f;
    f.structures.push_back({.name = page->name, .members = {{.name = "x"}}});
    const std::string before = vrk::build_string(f);
    f.structures[0].members[0].description = page->description;
    const std::string after = vrk::build_string(f);
    const auto utf16 = [](std::string_view text) {
        std::string out;
        for (const char c : text)
            out += std::string{c} + '\0';
        return out;
    };
    const std::string cp = std::to_string(page->code_page);
    const struct {
        const char* what;
        std::string edits;
        std::string output;  // after the banner
        bool edited;
    } cases[] = {
        {"UTF-8", "/x+" + page->name_utf8 + "\r\n/tm:x " + page->description_utf8 + "\r\n",
         "s.vrk has 1 Structures and 0 Typedefs\n. Done.\n", true},
        {"UTF-16 with its mark",
         "\xFF\xFE" + utf16("/x+") + page->name_utf16 + utf16("\r\n/tm:x ") +
             page->description_utf16 + utf16("\r\n"),
         "s.vrk has 1 Structures and 0 Typedefs\n. Done.\n", true},
        {"a letter that the code page could show only by a look-alike",
         "/x+" + page->name_utf8 + "\r\n/tm:x \xc4\x81\r\n",
         "Line 2 of e holds a character that code page " + cp + " cannot hold.\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::temp_folder folder;
        write_file(folder / "s.vrk", before);
        write_file(folder / "e", c.edits);
        const auto run = run_program(MARLET_BINARY, {"s", "e"}, folder.path());
        EXPECT_EQ(run.output, banner + c.output);
        EXPECT_EQ(run.status, c.edited ? 0 : 1);
        EXPECT_EQ(read_file(folder / "s.vrk"), c.edited ? after : before);
    }
    if (page->code_page == 932) {
        // Sixteen characters of two bytes each fill a description's 32; one more is too long.
        test_support::temp_folder folder;
        write_file(folder / "s.vrk", before);
        std::string sixteen;
        for (int i = 0; i < 16; ++i)
            sixteen += "\xe3\x81\x82";
        write_file(folder / "e", "/x+" + page->name_utf8 + "\r\n/tm:x " + sixteen + "\r\n");
        EXPECT_EQ(run_program(MARLET_BINARY, {"s", "e"}, folder.path()).status, 0);
        write_file(folder / "e",
                   "/x+" + page->name_utf8 + "\r\n/tm:x " + sixteen + "\xe3\x81\x82\r\n");
        const auto long_run = run_program(MARLET_BINARY, {"s", "e"}, folder.path());
        EXPECT_EQ(long_run.status, 1);
        EXPECT_TRUE(long_run.output.starts_with(banner + "Parameter too long ")) << long_run.output;
    }
}

// A read-only backup, or a read-only file at the record's name, is left as it is, mark and all;
// a read-only structure file cannot be opened for update.
TEST(Windows, ReadOnlyFilesAreLeftAlone) {
    const std::string original = read_file(EXAMPLES_DIR "/shapes.vrk");
    for (const char* marked : {"shapes.bak", "shapes.bak.unfinished", "shapes.vrk"}) {
        SCOPED_TRACE(marked);
        test_support::temp_folder folder;
        write_file(folder / "shapes.vrk", original);
        write_file(folder / "shapes.bak", "old backup");
        if (std::string_view{marked}.ends_with(".unfinished")) write_file(folder / marked, "r");
        const std::wstring path = (folder / marked).wstring();
        ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        const auto run =
            run_program(MARLET_BINARY, {"shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
        if (std::string_view{marked} == "shapes.vrk") {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.output, banner +
                                      "\nUnable to open  file shapes.vrk\n"
                                      "shapes.vrk is marked read-only; clear the mark (attrib -r) "
                                      "to let marlet edit it.\n");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, banner + "Could not create backup file ... aborting.\n" + marked +
                                      " is marked read-only, and marlet leaves it as it is; "
                                      "clear the mark (attrib -r) to let the run replace it.\n");
        }
        EXPECT_EQ(read_file(folder / "shapes.vrk"), original);
        EXPECT_EQ(read_file(folder / "shapes.bak"), "old backup");
        EXPECT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Opens `path` as an indexer or a virus scanner does: for reading, sharing all but deleting.
HANDLE hold(const std::filesystem::path& path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    return ::CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0,
                         nullptr);
}

// What a scratch copy of these tests is made like: Windows gives it no access of another file's.
const io::file_status any_file;

// The scratch copy in `folder`, if there is one.
std::filesystem::path scratch_copy_in(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator{folder})
        if (io::is_scratch_name(entry.path().filename().string())) return entry.path();
    return {};
}

// Lets go of `held` a moment after it is made, while the caller waits on it.
class let_go_soon {
public:
    explicit let_go_soon(HANDLE held)
        : thread_{[held] {
              ::Sleep(300);
              ::CloseHandle(held);
          }} {}
    ~let_go_soon() { thread_.join(); }

private:
    std::thread thread_;
};

// Another program that holds the new copy or the old backup for a moment without sharing its
// deleting is waited for; the backup goes in place once it lets go.
TEST(Windows, ABackupHeldForAMomentIsWaitedFor) {
    io::file_system& files = io::real_file_system();
    for (const bool copy_held : {false, true}) {
        SCOPED_TRACE(copy_held ? "the new copy held" : "the old backup held");
        test_support::temp_folder folder;
        write_file(folder / "shapes.bak", "old backup");
        const auto opened = files.open_folder(folder.path().string());
        ASSERT_TRUE(opened);
        const io::open_file held_folder{files, *opened};
        io::scratch_file scratch{files, held_folder.get(), "shapes.bak"};
        ASSERT_TRUE(scratch.create(held_folder.get(), any_file));
        ASSERT_TRUE(files.write(scratch.get(), 0, bytes_of("new backup")));
        const std::filesystem::path held =
            copy_held ? scratch_copy_in(folder.path()) : folder / "shapes.bak";
        const HANDLE scanner = hold(held);
        ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
        const let_go_soon let_go{scanner};
        EXPECT_TRUE(scratch.rename_over());
        EXPECT_EQ(read_file(folder / "shapes.bak"), "new backup");
    }
}

// One that holds it for longer than the run waits is named after the backup's line, and the
// run's copy goes; so is a program that holds the edit file.
TEST(Windows, AFileHeldByAnotherProgramIsNamed) {
    const std::string original = read_file(EXAMPLES_DIR "/shapes.vrk");
    test_support::temp_folder folder;
    write_file(folder / "shapes.vrk", original);
    write_file(folder / "shapes.bak", "old backup");
    write_file(folder / "e.edits", read_file(EXAMPLES_DIR "/shapes.edits"));
    const struct {
        const char* held;
        DWORD share;
        int status;
        std::string output;
    } cases[] = {
        {"shapes.bak", FILE_SHARE_READ | FILE_SHARE_WRITE, 1,
         "Could not create backup file ... aborting.\n"},
        {"e.edits", 0, 2, "\nUnable to open  file e.edits\n"},
    };
    for (const auto& [held, share, status, output] : cases) {
        SCOPED_TRACE(held);
        const HANDLE scanner = hold(folder / held, share);
        ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
        const auto run = run_program(MARLET_BINARY, {"shapes", "e.edits"}, folder.path());
        ::CloseHandle(scanner);
        EXPECT_EQ(run.status, status);
        EXPECT_EQ(run.output, banner + output + held +
                                  " is in use by another program; run again once it lets go of "
                                  "it.\n");
        EXPECT_EQ(read_file(folder / "shapes.vrk"), original);
        EXPECT_EQ(read_file(folder / "shapes.bak"), "old backup");
        EXPECT_EQ(scratch_copy_in(folder.path()), std::filesystem::path{});
    }

    // A copy held past the wait is the one named, and stays for the next run to remove.
    io::file_system& files = io::real_file_system();
    const auto opened = files.open_folder(folder.path().string());
    ASSERT_TRUE(opened);
    const io::open_file held_folder{files, *opened};
    std::filesystem::path copy;
    HANDLE scanner = INVALID_HANDLE_VALUE;
    {
        io::scratch_file scratch{files, held_folder.get(), "shapes.bak"};
        ASSERT_TRUE(scratch.create(held_folder.get(), any_file));
        copy = scratch_copy_in(folder.path());
        scanner = hold(copy);
        ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
        const auto renamed = scratch.rename_over();
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error().code, EBUSY);
        EXPECT_EQ(std::filesystem::path{renamed.error().path}.filename(), copy.filename());
    }
    ::CloseHandle(scanner);
    EXPECT_EQ(read_file(folder / "shapes.bak"), "old backup");
    EXPECT_TRUE(std::filesystem::exists(copy));
    const auto next = run_program(MARLET_BINARY, {"shapes", "e.edits"}, folder.path());
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_FALSE(std::filesystem::exists(copy));
}

// A killed run's scratch copy is removed by the next run; one that a live run holds stays.
TEST(Windows, LeftoverCopiesGoButALiveRunsStays) {
    test_support::temp_folder folder;
    write_file(folder / "shapes.vrk", read_file(EXAMPLES_DIR "/shapes.vrk"));
    write_file(folder / ".marlet-0123456789.tmp", "left over");
    write_file(folder / ".marlet-abcdef0123.tmp", "being written");
    const HANDLE live = ::CreateFileW((folder / ".marlet-abcdef0123.tmp").wstring().c_str(),
                                      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    const auto run =
        run_program(MARLET_BINARY, {"shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
    ::CloseHandle(live);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(folder / ".marlet-0123456789.tmp"));
    EXPECT_TRUE(std::filesystem::exists(folder / ".marlet-abcdef0123.tmp"));
}

// What a Windows user sees: a console gets names as UTF-16, /? asks for the help, the listing
// shows the path as it was written, device names are named, a closed pipe ends a companion
// silently, and files that differ only in case share a backup.
TEST(Windows, WhatAUserSees) {
    EXPECT_EQ(marlet::console_text("\xce\xa9mega.vrk \xff"), L"\u03a9mega.vrk \ufffd");
    // A console shows a text from a file as the ANSI code page's characters, a name of the
    // system's as itself; control bytes stay escaped. (wine gives the tests no console to read.)
    if (::GetACP() == 1252) {
        const marlet::failure quoted =
            marlet::quoting(1, {marlet::quote("\xce\xa9mega.edits"), ": ",
                                marlet::quote_text("Gr\xf6\xdf"
                                                   "e \x80\x1b")});
        EXPECT_EQ(marlet::console_text(marlet::shown_message(quoted)),
                  L"\u03a9mega.edits: Gr\u00f6\u00dfe \u20ac\\x1B");
    }

    test_support::temp_folder folder;
    const std::string original = read_file(EXAMPLES_DIR "/shapes.vrk");
    std::filesystem::create_directory(folder / "sub");
    write_file(folder / "sub" / "shapes.vrk", original);
    for (const std::string program : {MARLET_BINARY, MARLET_LIST_BINARY, MARLET_CHECK_BINARY}) {
        SCOPED_TRACE(program);
        const auto help = run_program(program, {"--help"}, folder.path());
        const auto asked = run_program(program, {"/?"}, folder.path());
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(asked.output, help.output);
        EXPECT_NE(help.output.find("marlet"), std::string::npos);
    }
    const auto help = run_program(MARLET_BINARY, {"--help"}, folder.path());
    EXPECT_NE(help.output.find("in marlet.txt.\n"), std::string::npos) << help.output;

    const auto list = run_program(MARLET_LIST_BINARY, {"sub\\shapes"}, folder.path());
    EXPECT_EQ(list.status, 0) << list.errors;
    EXPECT_TRUE(list.output.starts_with("sub\\shapes.vrk: 5 structures")) << list.output;

    const std::pair<std::vector<std::string>, std::string> devices[] = {
        {{"sub\\shapes", "NUL"}, "NUL"},
        {{"sub\\shapes", "sub\\com1.edits"}, "sub\\com1.edits"},
        {{"con", EXAMPLES_DIR "/shapes.edits"}, "con.vrk"},
        {{"Aux .old", EXAMPLES_DIR "/shapes.edits"}, "Aux .old"},
    };
    for (const auto& [arguments, named] : devices) {
        SCOPED_TRACE(named);
        const auto run = run_program(MARLET_BINARY, arguments, folder.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, banner + "\nUnable to open  file " + named + "\n" + named +
                                  " is a device, not a file.\n");
        // marlet-check refuses it too, before it opens it.
        const auto checked = run_program(MARLET_CHECK_BINARY, arguments, folder.path());
        EXPECT_EQ(checked.status, 2);
        EXPECT_EQ(checked.errors, "marlet-check: " + named + " is a device, not a file\n");
    }
    EXPECT_EQ(read_file(folder / "sub" / "shapes.vrk"), original);

    // A reader that went away: the companions end as SIGPIPE ends them on Linux, marlet says so.
    const auto listed = run_program(MARLET_LIST_BINARY, {"sub\\shapes"}, folder.path(), {}, true);
    EXPECT_EQ(listed.status, 141);
    EXPECT_EQ(listed.errors, "");
    const auto edited = run_program(MARLET_BINARY, {"sub\\shapes", EXAMPLES_DIR "/shapes.edits"},
                                    folder.path(), {}, true);
    EXPECT_EQ(edited.status, 1);
    EXPECT_EQ(edited.errors, "marlet: could not write to standard output: Broken pipe\n");

    // SHAPES.v2.vrk backs up to SHAPES.bak, which is shapes.bak on Windows.
    write_file(folder / "sub" / "SHAPES.v2.vrk", original);
    const auto check = run_program(MARLET_CHECK_BINARY,
                                   {"sub\\shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
    EXPECT_NE(check.output.find(": note: sub\\SHAPES.v2.vrk backs up to sub\\shapes.bak too"),
              std::string::npos)
        << check.output;
}

}  // namespace
