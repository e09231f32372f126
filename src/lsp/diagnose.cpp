#include "lsp/diagnose.h"

#include "io/file_system.h"
#include "lsp/text.h"

namespace marlet::lsp {

document_check check_document(std::string_view utf8_text, const code_page& page,
                              const std::string& edit_path, const_image_bytes image,
                              const image_check& checked, const dry_run& run) {
    document_check checked_now;
    const auto found = [&](const check_finding& f) {
        const severity level = f.severity == finding_severity::error     ? severity::error
                               : f.severity == finding_severity::warning ? severity::warning
                                                                         : severity::information;
        checked_now.findings.push_back({f.line == 0 ? 1 : f.line, f.column, f.end_column, level,
                                        std::string{check_code(f.kind)}, f.message,
                                        f.about_name ? f.suggestion : std::nullopt,
                                        f.earlier_lines});
    };
    const dry_run lines_alone = [](const edit_table&, std::vector<difference>&) {
        return std::optional<failure>{};
    };
    // The document with a UTF-8 mark is read as UTF-8, its characters turned into the code page's
    // bytes as an edit file's are (a text whose first bytes are FF FE is not taken for UTF-16),
    // and text after a NUL in it is told as in an edit file.
    std::string_view document = utf8_text;
    if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
    const std::size_t nul = document.find('\0');
    const std::string_view after_nul = nul == std::string_view::npos
                                           ? std::string_view{}
                                           : document.substr(nul + 1, io::read_past_nul);
    const check_result result =
        check_edit_file(edit_path, "\xEF\xBB\xBF" + std::string{document.substr(0, nul)},
                        nul != std::string_view::npos, after_nul, page, image, checked, false,
                        found, run ? run : lines_alone);
    checked_now.ran = !result.malformed && !result.refused && result.status != 2;
    return checked_now;
}

}  // namespace marlet::lsp
