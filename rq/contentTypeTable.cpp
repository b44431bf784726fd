#include "rq/contentTypeTable.h"

namespace RQ {

void contentTypeTable(contentTypeMap& table) {
  static const char* const entries[][2] = {
      {".txt", "text/plain"},  {".html", "text/html"},   {".htm", "text/html"},    {".xml", "text/xml"},
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},  {".png", "image/png"},    {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},   {".opus", "audio/opus"},  {".wav", "audio/wave"},   {".mp4", "audio/mp4"},
      {".m4a", "audio/x-m4a"},
  };
  for (const auto& entry : entries) table[entry[0]] = entry[1];
}

std::string contentTypeFor(const contentTypeMap& table, const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  std::string extension;
  if (dot != std::string::npos && fileName.find('/', dot) == std::string::npos) extension = fileName.substr(dot);
  const auto found = table.find(extension);
  if (found == table.end()) return "application/octet-stream";
  return found->second;
}

}  // namespace RQ
