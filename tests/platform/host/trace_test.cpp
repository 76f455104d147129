// The trace format (trace.h): each kind of line read and written back as it
// was, the lines it refuses with their line number, the runs of a trace, and
// the host seam's own trace of a program (run line, opens, exit).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"
#include "trace.h"

namespace {

using host::TraceEntry;

// Lines as the writers make them: read, they format back to themselves.
TEST(TraceFormat, EveryKindOfLineReadsAndWritesBackAsItWas)
{
    // The comparison below is text for text, so each string must have the exact form the formatter
    // gives: registers as 8 lower-case hex digits, a '<' as <3C>, a tab as <09>. A blank is
    // escaped where it would be misread or lost: inside a program name, at either end of the
    // arguments, at the end of a file name. Blanks in the middle of arguments stay as they are, as
    // in "SHED.TXT  X".
    const char *lines[] = {
        "int 1a eax=0000b10a ebx=00000028 ecx=00000000 edx=00000000 esi=00000000 edi=00000018 -> "
        "eax=0000000a ebx=00000028 ecx=00020201 edx=00000000 esi=00000000 edi=00000018 cf=0 if=0",
        "+0.312 int 1a eax=0000b101 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 -> "
        "eax=00008101 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 cf=1 if=1",
        "@0001a2b3:c4f2 int 14 eax=00000150 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 -> "
        "eax=00006050 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 cf=0 if=1",
        "run kepmora",
        "run B:\\KEPMORA.COM SHED.TXT  X",
        "run my<20>tool <20>a<3C>b<09>c<20>",
        "open w kepmora.log",
        "open rw a name with blanks<20>",
        "open r B:\\SHED.TXT",
        "exit 0",
        "@00000000:0000 exit 255",
        "full 37 calls not kept",
        "cli",
        "sti",
        "wait 100",
        "bda 0002 -> 02f8",
        "# a comment",
        "frame P0S1 reply OK<06>",
        "+1.000 4 stray bytes skipped",
        "controller frame RR3 reply R14<06>",
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        TraceEntry e;
        std::string error;
        // The 7 is an arbitrary line number handed in by the caller; the parser has to copy it
        // into the entry. A refusal ends the test here, since there would be no entry to format.
        ASSERT_TRUE(host::parse_trace_line(line, 7, &e, &error)) << error;
        EXPECT_EQ(7, e.line);
        EXPECT_EQ(line, host::format_trace_entry(e));
    }
}

TEST(TraceFormat, FieldsAsTheyAreMeant)
{
    std::vector<TraceEntry> t;
    host::TraceError error;
    ASSERT_TRUE(host::parse_trace("run my<20>tool <20>a<3C>b\r\n"
                                  "@0001a2b3:c4f2 open rw C:\\X<3E>.TXT\r\n"
                                  "\r\n"
                                  "+12.5 int 14 eax=00000250 ebx=1 ecx=2 edx=00000001 esi=0 edi=0 -> "
                                  "eax=00008050 ebx=1 ecx=2 edx=00000001 esi=0 edi=0 cf=1 if=1\n",
                                  &t, &error) == false);
    EXPECT_EQ(4, error.line) << "registers need 8 digits";
    // The same vector is filled again, now from a valid text with mixed CR LF and LF endings. It
    // must hold just the run, open, bda and exit entries: the empty line adds none, and the 1Ah
    // byte ends the text, so the junk behind it is not parsed.
    ASSERT_TRUE(host::parse_trace("run my<20>tool <20>a<3C>b\r\n"
                                  "@0001a2b3:c4f2 open rw C:\\X<3E>.TXT\r\n"
                                  "\r\n"
                                  "+12.5 bda 0000 -> 03F8\n"
                                  "exit 2\x1a"
                                  "junk after the end of the file",
                                  &t, &error))
        << error.line << ": " << error.message;
    ASSERT_EQ(4u, t.size());
    EXPECT_EQ(TraceEntry::RUN, t[0].kind);
    // The line is split at its first raw blank and the <HH> escapes are decoded after that. So
    // "my<20>tool" stays one name, and the arguments keep the leading blank that was written as
    // <20>.
    EXPECT_EQ("my tool", t[0].text);
    EXPECT_EQ(" a<b", t[0].detail);
    EXPECT_EQ(TraceEntry::OPEN, t[1].kind);
    // An open entry keeps the mode in detail and the file name in text.
    EXPECT_EQ("rw", t[1].detail);
    EXPECT_EQ("C:\\X>.TXT", t[1].text);
    // The form tells which time fields count: CLOCK ("@") fills ticks and pit from hex, SINCE
    // ("+") fills ms from a decimal number.
    EXPECT_EQ(host::TraceTime::CLOCK, t[1].time.form);
    EXPECT_EQ(0x0001a2b3u, t[1].time.ticks);
    EXPECT_EQ(0xc4f2u, t[1].time.pit);
    EXPECT_EQ(TraceEntry::BDA, t[2].kind);
    EXPECT_EQ(4, t[2].line);
    EXPECT_EQ(host::TraceTime::SINCE, t[2].time.form);
    EXPECT_DOUBLE_EQ(12.5, t[2].time.ms);
    // For a bda entry, number is the address left of the arrow and value the word right of it,
    // both hex. Upper-case digits are accepted here, though the round trip above has them in lower
    // case.
    EXPECT_EQ(0u, t[2].number);
    EXPECT_EQ(0x3f8u, t[2].value);
    EXPECT_EQ(TraceEntry::EXIT, t[3].kind);
    EXPECT_EQ(2u, t[3].number);

    TraceEntry call;
    std::string message;
    ASSERT_TRUE(host::parse_trace_line("int 1a eax=0000b10a ebx=00000140 ecx=ffffffff edx=00000000 "
                                       "esi=00000000 edi=00000019 -> eax=0000000a ebx=00000140 ecx=00020201 "
                                       "edx=00000000 esi=00000000 edi=00000019 cf=1 if=1",
                                       1, &call, &message))
        << message;
    EXPECT_EQ(0x1A, call.vector);
    // ecx differs between the two sides, so a parser that mixed up in and out would be caught
    // here.
    EXPECT_EQ(0xffffffffu, call.in.ecx);
    EXPECT_EQ(0x00020201u, call.out.ecx);
    EXPECT_EQ(1, call.out.carry);
    EXPECT_TRUE(call.interrupts_enabled);
    // The name is worked out from the registers: ebx=0140h has bus 01h in its high byte and 40h in
    // its low byte, which is device 8 (40h >> 3), function 0 (40h & 7). The register number is
    // edi, 19h.
    EXPECT_EQ("B10Ah (read double word 01:08.0 register 19h)", host::trace_call_name(call));
}

TEST(TraceFormat, MalformedLinesAreRefusedWithTheirLine)
{
    struct Case {
        // message is a fragment looked for within the parser's full message, not the whole of it.
        const char *line, *message;
    };
    // Several rows sit just past a limit: 256 for an exit status, 2 for a carry flag, one blank
    // too many after "run a b". The CR in the last row is in the middle of its line, so it is not
    // taken as part of a line ending.
    const Case cases[] = {
        {"int 1a eax=0000b101", "a call needs"},
        {"int 1a eax=0000b101 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 -> "
         "eax=00000000 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 cf=2 if=0",
         "a call needs"},
        {"int 1a eax=0000b101 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 -> "
         "eax=00000000 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 cf=0 if=0 x",
         "a call needs"},
        {"int", "'int' needs"},
        {"run", "'run' needs"},
        {"run a  b", "one blank between them"},
        {"run a b ", "one blank between them"},
        {"run a<4", "a '<' that does not start <HH>"},
        {"open x NAME", "'open r|w|rw NAME'"},
        {"open r", "'open r|w|rw NAME'"},
        {"exit 256", "0 to 255"},
        {"exit -1", "0 to 255"},
        {"full 3 calls", "'full N calls not kept'"},
        {"cli now", "stands alone"},
        {"wait", "'wait MS'"},
        {"wait 10ms", "'wait MS'"},
        {"bda 0 -> 3f8", "4 hex digits"},
        {"+ int 1a", "'+MS'"},
        {"+1. cli", "digits after its point"},
        {"+1.5", "an entry after it"},
        {"@0001:0000 cli", "8 and 4 hex digits"},
        {"+1.5  cli", "an entry after its time"},
        {"a note with a \x01 byte", "other than a tab or 20h-7Eh in a note"},
        {"# a comment with a \r in it", "other than a tab or 20h-7Eh in a comment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<TraceEntry> t;
        host::TraceError error;
        EXPECT_FALSE(host::parse_trace(std::string("cli\n\n") + c.line + "\nsti\n", &t, &error));
        EXPECT_EQ(3, error.line);
        EXPECT_NE(std::string::npos, error.message.find(c.message)) << error.message;
    }
}

TEST(TraceFormat, RunsGoFromOneRunLineToTheNext)
{
    std::vector<TraceEntry> t;
    host::TraceError error;
    ASSERT_TRUE(host::parse_trace("# before any run\n"
                                  "cli\n"
                                  "run A\n"
                                  "exit 1\n"
                                  "run B x\n"
                                  "cli\n"
                                  "full 4 calls not kept\n",
                                  &t, &error));
    // The seven entries split into [0,2), [2,4) and [4,7): end is one past the run's last entry,
    // and begin is the run line itself where there is one. Entries ahead of the first run line
    // form a run of their own with a null start, so callers must check start before using it.
    std::vector<host::TraceRun> runs = host::trace_runs(t);
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ(nullptr, runs[0].start);
    EXPECT_EQ(0u, runs[0].begin);
    EXPECT_EQ(2u, runs[0].end);
    ASSERT_NE(nullptr, runs[1].start);
    EXPECT_EQ("A", runs[1].start->text);
    ASSERT_NE(nullptr, runs[1].exit);
    EXPECT_EQ(1u, runs[1].exit->number);
    EXPECT_FALSE(runs[1].full);
    EXPECT_EQ("x", runs[2].start->detail);
    // A run without an exit line has a null exit; the next run line or the end of the trace closes
    // it.
    EXPECT_EQ(nullptr, runs[2].exit);
    EXPECT_TRUE(runs[2].full);
    EXPECT_EQ(7u, runs[2].end);
    // An empty text parses with success and must also clear t; entries left from above would still
    // give runs.
    ASSERT_TRUE(host::parse_trace("", &t, &error));
    EXPECT_TRUE(host::trace_runs(t).empty());
}

// A simulated program traced: its run line with its arguments, the files it
// opened, and its exit status at the end, appended to what the file held.
TEST(TraceFormat, TheHostSeamMarksTheRunTheFilesAndTheExit)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("trace.txt"), "# kept\n");
    testkit::RunResult r = testkit::SimFolder(dir.path(), "", dir.file("trace.txt")).run("relanto", {"0", "none.txt"});
    // none.txt is not there to be read, which the program answers with status 1. The last entry of
    // the trace must carry the same number.
    EXPECT_EQ(1, r.status);
    std::vector<TraceEntry> t = testkit::read_trace(dir.file("trace.txt"));
    // Stops before t[0], t[1] and t.back() are used on a trace that is too short.
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(TraceEntry::COMMENT, t[0].kind);
    EXPECT_EQ(TraceEntry::RUN, t[1].kind);
    EXPECT_EQ("relanto", t[1].text);
    EXPECT_EQ("0 none.txt", t[1].detail);
    std::vector<std::string> opened;
    for (const TraceEntry &e : t)
        if (e.kind == TraceEntry::OPEN)
            opened.push_back(e.detail + " " + e.text);
    // Opens are listed in the order they were made, as mode and name. The read of none.txt is
    // among them although the file does not exist: the attempt is traced, not only the success.
    EXPECT_EQ((std::vector<std::string>{"w relanto.log", "r none.txt"}), opened);
    EXPECT_EQ(TraceEntry::EXIT, t.back().kind);
    EXPECT_EQ(1u, t.back().number);
}

}  // namespace
