#include "Support.h"

#include "Bytes.h"
#include "Cfb.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace xlstest {

std::string SourcePath(const std::string& relative) {
    return std::string(QV_SOURCE_DIR) + "/" + relative;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-xls-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

namespace {

void JsonString(std::ostream& o, const std::string& s) {
    o << '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o << '\\' << c;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o << buf;
        } else {
            o << c;
        }
    }
    o << '"';
}

void JsonCell(std::ostream& o, const xls::Cell& c) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", c.number);
    switch (c.kind) {
    case xls::Cell::Kind::Text:
        JsonString(o, c.text);
        break;
    case xls::Cell::Kind::Number:
        o << buf;
        break;
    case xls::Cell::Kind::DateTime:
        o << "{\"date\":" << buf << "}";
        break;
    default:
        o << "null";
        break;
    }
}

} // namespace

std::string RunChecker(const std::string& workbook, const Check& check, const TempDir& tmp) {
    const std::string expectPath = tmp.Path("expect.json"), outPath = tmp.Path("checker.out");
    {
        std::ofstream o(expectPath, std::ios::binary);
        o << "{\"template\":";
        JsonString(o, check.templatePath);
        o << ",\"libreoffice\":" << (check.libreOffice ? "true" : "false") << ",\"same_sheets\":[";
        for (size_t i = 0; i < check.sameSheets.size(); ++i) {
            if (i) o << ',';
            JsonString(o, check.sameSheets[i]);
        }
        o << "],\"sheets\":{";
        for (size_t s = 0; s < check.sheets.size(); ++s) {
            if (s) o << ',';
            JsonString(o, check.sheets[s].first);
            o << ":[";
            const Rows& rows = check.sheets[s].second;
            for (size_t r = 0; r < rows.size(); ++r) {
                if (r) o << ',';
                o << '[';
                for (size_t c = 0; c < rows[r].size(); ++c) {
                    if (c) o << ',';
                    JsonCell(o, rows[r][c]);
                }
                o << ']';
            }
            o << ']';
        }
        o << "}}";
    }
    const std::string script = SourcePath("tests/xls/check_workbook.py");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const char* argv[] = {"/usr/bin/python3", script.c_str(), workbook.c_str(),
                              expectPath.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const Bytes out = ReadFile(outPath);
    std::string text(out.begin(), out.end());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return text.empty() ? "checker failed with status " + std::to_string(status) : text;
}

Rows HeadingRow(const std::vector<std::string>& headings) {
    Rows rows(1);
    for (const auto& h : headings)
        rows[0].push_back(xls::Cell::Str(h));
    return rows;
}

Bytes EditStream(const Bytes& file, const std::u16string& stream,
                 const std::function<void(Bytes&)>& edit) {
    auto cf = xls::detail::CompoundFile::Parse(file);
    const int i = cf.FindRootStream(stream);
    if (i < 0) throw std::runtime_error("no such stream");
    edit(cf.Entries()[i].data);
    return cf.Serialize();
}

size_t FindRecord(const Bytes& s, uint16_t type, int nth) {
    for (size_t p = 0; p + 4 <= s.size(); p += 4 + xls::detail::Rd16(&s[p + 2]))
        if (xls::detail::Rd16(&s[p]) == type && nth-- == 0) return p;
    return SIZE_MAX;
}

} // namespace xlstest
