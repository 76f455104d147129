// KIT_PCI_ALIAS's reader against a reading of its grammar of its own:
//
//   value  = "" | alias *("," alias)
//   alias  = ident "=" ident
//   ident  = hex4 ":" hex4          hex4 = 1 to 4 hex digits, either case
//
// with an identity aliased twice to two others refused. Both must accept
// the same values, with the same aliases in the same order, and refuse the
// same values with the same message.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "alias.h"
#include "support.h"

namespace {

struct Reading {
    bool ok = false;
    std::vector<std::pair<uint32_t, uint32_t>> aliases;
    std::string error;
};

std::string hex4(uint32_t identity)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%04x:%04x", identity & 0xFFFF, identity >> 16);
    return buf;
}

Reading by_grammar(const std::string &text)
{
    static const std::regex alias("([0-9A-Fa-f]{1,4}):([0-9A-Fa-f]{1,4})=([0-9A-Fa-f]{1,4}):([0-9A-Fa-f]{1,4})");
    Reading out;
    if (text.empty()) {
        out.ok = true;
        return out;
    }
    std::vector<std::string> entries(1);
    for (char c : text) {
        if (c == ',')
            entries.emplace_back();
        else
            entries.back() += c;
    }
    for (const std::string &entry : entries) {
        std::smatch m;
        if (!std::regex_match(entry, m, alias)) {
            out.error = "\"" + entry + "\" is not VENDOR:DEVICE=VENDOR:DEVICE (hex)";
            return out;
        }
        auto number = [&](int k) { return (uint32_t)std::stoul(m[k].str(), nullptr, 16); };
        uint32_t from = number(2) << 16 | number(1), to = number(4) << 16 | number(3);
        for (const auto &earlier : out.aliases)
            if (earlier.first == from && earlier.second != to) {
                out.error = hex4(from) + " is given two identities";
                return out;
            }
        out.aliases.push_back({from, to});
    }
    out.ok = true;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string text = fuzz::text(data, size);
    Reading want = by_grammar(text);
    std::vector<linuxhw::IdentityAlias> got{{1, 2}};
    std::string error;
    bool ok = linuxhw::parse_aliases(text, &got, &error);
    if (ok != want.ok)
        fuzz::fail(std::string(ok ? "accepted" : "refused (" + error + ")") + " against the grammar: " + text);
    if (!ok) {
        if (error != want.error)
            fuzz::fail("refused with \"" + error + "\", not \"" + want.error + "\"");
        if (got.size() != 1 || got[0].from != 1 || got[0].to != 2)
            fuzz::fail("a refused value changed the aliases");
        return 0;
    }
    if (got.size() != want.aliases.size())
        fuzz::fail("read " + std::to_string(got.size()) + " aliases, not " + std::to_string(want.aliases.size()));
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].from != want.aliases[i].first || got[i].to != want.aliases[i].second)
            fuzz::fail("alias " + std::to_string(i) + " read as " + hex4(got[i].from) + "=" + hex4(got[i].to));
        const linuxhw::IdentityAlias *found = linuxhw::find_alias(got, got[i].from);
        if (!found || found->to != got[i].to)
            fuzz::fail("an alias that is read is not found");
    }
    return 0;
}
