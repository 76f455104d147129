// The trace reader (platform/host/trace.h), as `fixture replay` and `fixture
// import-trace` read PCITRACE's files, PCIFIX_TRACE and a serve's log. An
// accepted trace, each entry written again, reads back as the same entries;
// its runs take every entry once, in order; a refused one names a line the
// text has, which refused alone too; and `fixture import-trace` makes of an
// accepted trace a fixture that loads.
#include "fixture_text.h"
#include "import_trace.h"
#include "support.h"
#include "trace.h"

namespace {

std::string written(const std::vector<host::TraceEntry> &entries)
{
    std::string out;
    for (const host::TraceEntry &e : entries)
        out += host::format_trace_entry(e) + "\n";
    return out;
}

// The line `n` (1 the first) of the text as the reader splits it.
std::string line_of(const std::string &text, int n)
{
    size_t end = text.find('\x1a');
    std::string t = text.substr(0, end);
    size_t at = 0;
    for (int i = 1; i < n; ++i)
        at = t.find('\n', at) + 1;
    std::string line = t.substr(at, t.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = fuzz::text(data, size);
    std::vector<host::TraceEntry> entries;
    host::TraceError error;
    if (!host::parse_trace(text, &entries, &error)) {
        int lines = 1;
        for (char c : text.substr(0, text.find('\x1a')))
            lines += c == '\n';
        if (error.line < 1 || error.line > lines)
            fuzz::fail("a refusal names line " + std::to_string(error.line) + " of " + std::to_string(lines));
        host::TraceEntry alone;
        std::string message;
        if (host::parse_trace_line(line_of(text, error.line), error.line, &alone, &message))
            fuzz::fail("line " + std::to_string(error.line) + " was refused in the text and read alone");
        return 0;
    }
    int previous = 0;
    for (const host::TraceEntry &e : entries) {
        if (e.line <= previous)
            fuzz::fail("entries out of their lines' order");
        previous = e.line;
    }
    const std::string once = written(entries);
    std::vector<host::TraceEntry> again;
    if (!host::parse_trace(once, &again, &error))
        fuzz::fail("an accepted trace written again does not read: line " + std::to_string(error.line) + ": " +
                   error.message + "\n" + once);
    if (again.size() != entries.size() || written(again) != once)
        fuzz::fail("an accepted trace written again reads back otherwise:\n" + once + "---\n" + written(again));
    for (size_t i = 0; i < entries.size(); ++i) {
        const host::TraceEntry &a = entries[i], &b = again[i];
        if (a.kind != b.kind || a.text != b.text || a.detail != b.detail || a.number != b.number ||
            a.value != b.value || a.vector != b.vector || a.in.eax != b.in.eax || a.out.edi != b.out.edi ||
            a.out.carry != b.out.carry || a.interrupts_enabled != b.interrupts_enabled)
            fuzz::fail("entry " + std::to_string(i) + " reads back otherwise: " + host::format_trace_entry(a));
    }
    size_t next = 0;
    for (const host::TraceRun &r : host::trace_runs(entries)) {
        if (r.begin != next || r.end <= r.begin || r.end > entries.size())
            fuzz::fail("the runs do not take each entry once, in order");
        if (r.start && r.start != &entries[r.begin])
            fuzz::fail("a run that does not begin with its run line");
        next = r.end;
    }
    if (next != entries.size())
        fuzz::fail("the runs leave entries out");

    sim::Fixture fixture;
    std::string why;
    if (sim::fixture_from_traces({{"fuzz.trc", entries}}, &fixture, &why)) {
        sim::Fixture loaded;
        int line = 0;
        std::string saved = sim::format_fixture(fixture);
        if (!sim::parse_fixture(saved, &loaded, &line, &why))
            fuzz::fail("import-trace made a fixture that does not load: line " + std::to_string(line) + ": " + why);
        if (sim::format_fixture(loaded) != saved)
            fuzz::fail("import-trace made a fixture that loads back otherwise");
    }
    return 0;
}
