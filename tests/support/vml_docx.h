// A DOCX of VML drawings, as older Word files hold them: a picture among
// the words, one floating from its paragraph, and a group of a picture, a
// text box and a line laid out in the group's own coordinates; its header
// shows a VML picture too. Every picture is one PNG part.
#pragma once

#include <string>

#include "support/header_docx.h"
#include "support/zip_entries.h"

namespace tavro::test_support {

inline std::string vml_drawings_docx() {
  const std::string ns =
      R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
      R"(xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" )"
      R"(xmlns:w10="urn:schemas-microsoft-com:office:word")";
  const std::string shapetype =
      R"(<v:shapetype id="_x0000_t75" coordsize="21600,21600" o:spt="75" filled="f" stroked="f">)"
      R"(<v:stroke joinstyle="miter"/><v:formulas><v:f eqn="if lineDrawn pixelLineWidth 0"/></v:formulas>)"
      R"(<v:path o:extrusionok="f" gradientshapeok="t" o:connecttype="rect"/><o:lock v:ext="edit" aspectratio="t"/></v:shapetype>)";
  auto picture = [&](std::string_view style) {
    return R"(<w:r><w:pict>)" + shapetype + R"(<v:shape type="#_x0000_t75" style=")" +
           std::string(style) +
           R"("><v:imagedata r:id="rIdPng" o:title=""/></v:shape></w:pict></w:r>)";
  };
  const std::string group =
      R"(<w:r><w:pict><v:group style="position:absolute;margin-left:72pt;margin-top:36pt;width:200pt;)"
      R"(height:100pt;z-index:1" coordsize="2000,1000" coordorigin="0,0">)"
      R"(<v:shape style="position:absolute;left:0;top:0;width:1000;height:500"><v:imagedata r:id="rIdPng"/></v:shape>)"
      R"(<v:rect style="position:absolute;left:1000;top:500;width:1000;height:500" fillcolor="#ffee00">)"
      R"(<v:textbox><w:txbxContent><w:p><w:r><w:t>Nel gruppo</w:t></w:r></w:p></w:txbxContent></v:textbox></v:rect>)"
      R"(<v:line from="0,0" to="2000,1000"/><w10:wrap type="square"/></v:group></w:pict></w:r>)";
  const std::string body =
      "<w:document " + ns + R"(><w:body><w:p><w:r><w:t xml:space="preserve">Prima </w:t></w:r>)" +
      picture("width:72pt;height:36pt") + R"(<w:r><w:t>dopo.</w:t></w:r></w:p><w:p>)" +
      picture(
          "position:absolute;margin-left:36pt;margin-top:18pt;width:100pt;height:50pt;z-index:2") +
      R"(<w:r><w:t>Sotto il gruppo</w:t></w:r>)" + group +
      R"(</w:p><w:sectPr><w:headerReference w:type="default" r:id="rIdH"/></w:sectPr></w:body></w:document>)";
  const std::string header = "<w:hdr " + ns + R"(><w:p><w:r><w:t>Relazione</w:t></w:r>)" +
                             picture("width:72pt;height:36pt") + "</w:p></w:hdr>";
  const std::string picture_rel = docx_relationship("rIdPng", "image", "media/foto.png");
  return header_docx_package(body, header, picture_rel, picture_rel,
                             {{"word/media/foto.png", tiny_png()}});
}

}  // namespace tavro::test_support
