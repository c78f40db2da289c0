/*
 * Holds the fixed table of the publisher's own programs and turns it into a ProgramCatalogue whose
 * download and page addresses are built from the given site URL. BuiltInPrograms exposes the rows
 * themselves. BuiltInCatalogue builds a new catalogue on each call, in table order, with Chinese
 * and English names and a section taken from each row's recommended flag.
 */
#include "programs/builtin_catalogue.h"

#include <string>

namespace {

// The publisher's own utilities, in display order.
constexpr std::array<BuiltInProgramRow, BuiltInProgramCount> kRows = {{
    {"灵犀便签", "Lingxi Notes", "lxnote", "lxnote", 150, true},
    {"系统信息", "System Information", "sysinfo", "sysinfo", 151, true},
    {"桌面时钟", "Desk Clock", "deskclock", "deskclock", 152, false},
    {"密码生成器", "Password Generator", "passgen", "passgen", 153, false},
    {"颜色拾取器", "Colour Picker", "colorpick", "colorpick", 154, false},
    {"批量改名", "Batch Rename", "renamer", "renamer", 155, false},
    {"文件粉碎机", "File Shredder", "shredder", "shredder", 156, false},
    {"极速截图", "Quick Screenshot", "snapshot", "snapshot", 157, false},
}};

}  // namespace

const std::array<BuiltInProgramRow, BuiltInProgramCount>& BuiltInPrograms() { return kRows; }

ProgramCatalogue BuiltInCatalogue(std::string_view site_url) {
  ProgramCatalogue catalogue;
  const std::string site(site_url);
  for (const BuiltInProgramRow& row : kRows) {
    CatalogueProgram program;
    program.key = row.key;
    program.names = {{"zh_CN", row.name_zh}, {"en", row.name_en}};
    // Rows with recommended set go to Recommended, and all the others go to Own.
    program.section = row.recommended ? ProgramSection::Recommended : ProgramSection::Own;
    // site_url is joined as given, so a trailing slash on it would double the slash. A site S and
    // the key lxnote give S/soft/lxnote.zip here and S/soft/lxnote.html as the page.
    program.archive.url = site + "/soft/" + row.key + ".zip";
    program.exe = row.exe;
    program.icon.builtin_picture = row.picture;
    program.page = site + "/soft/" + row.key + ".html";
    catalogue.programs.push_back(std::move(program));
  }
  return catalogue;
}
