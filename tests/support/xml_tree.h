// Reads a store file with libxml2 itself, not with the library's stores, and lists its
// elements one per line, so that a test can compare a whole document element by element:
//
//   ProductConfig
//   ProductConfig/Collection name=Product id=P1
//   ProductConfig/Collection/Group name=ProductId
//   ProductConfig/Collection/Group/Attribute name=code = P1
//
// Each line is the element's path, its XML attributes in document order, and " = " with its
// text when it has any. A file that does not parse gives no lines.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace zyk_test {

namespace xml_tree_detail {

inline std::string AsText(const xmlChar* text) {
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

inline void List(const xmlNode* node, const std::string& parent, std::vector<std::string>& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string path =
        parent.empty() ? AsText(node->name) : parent + "/" + AsText(node->name);
    std::string line = path;
    for (const xmlAttr* attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute));
      line.append(" ").append(AsText(attribute->name)).append("=").append(AsText(value));
      xmlFree(value);
    }
    std::string text;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        text += AsText(child->content);
      }
    }
    if (!text.empty()) line.append(" = ").append(text);
    out.push_back(line);
    List(node->children, path, out);
  }
}

}  // namespace xml_tree_detail

inline std::vector<std::string> XmlElements(const std::string& path) {
  xmlDoc* doc =
      xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return {};
  std::vector<std::string> lines;
  xml_tree_detail::List(xmlDocGetRootElement(doc), "", lines);
  xmlFreeDoc(doc);
  return lines;
}

// The same listing for a document in memory.
inline std::vector<std::string> XmlElementsOf(const std::string& bytes) {
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return {};
  std::vector<std::string> lines;
  xml_tree_detail::List(xmlDocGetRootElement(doc), "", lines);
  xmlFreeDoc(doc);
  return lines;
}

// "Group/Name status" for every attribute of a profile document's listing, in document order;
// an attribute without a status counts as 0.
inline std::vector<std::string> ProfileStatuses(const std::vector<std::string>& elements) {
  std::vector<std::string> out;
  std::string group;
  for (const std::string& line : elements) {
    const auto field = [&](const std::string& key) {
      const std::size_t at = line.find(" " + key + "=");
      if (at == std::string::npos) return std::string();
      const std::size_t from = at + key.size() + 2;
      return line.substr(from, line.find(' ', from) - from);
    };
    if (line.starts_with("ProductProfile/Collection/Group ")) group = field("name");
    if (line.starts_with("ProductProfile/Collection/Group/Attribute ")) {
      const std::string status = field("status");
      out.push_back(group + "/" + field("name") + " " + (status.empty() ? "0" : status));
    }
  }
  return out;
}

}  // namespace zyk_test
