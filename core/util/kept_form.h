// What a reader keeps of one object of a foreign file that its model holds
// only in part (a sheet's print setup, a chart with several series, a
// section's headers, a slide's layout): the XML as the file wrote it, beside
// the object in the model, with a digest of the modelled fields the object
// was read with.
//
// A writer writes the kept XML back while the object's modelled fields still
// give the digest they were read with, and its own form once the user has
// changed them, never both. Objects made here carry no kept form, so what is
// written for them does not change. Which pieces of XML an object keeps, and
// under which names, is the format's own business; this header only holds
// them and tells whether they still hold.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/util/json_bind.h"
#include "core/util/sha256.h"

namespace tavro {

struct KeptForm {
  // kept_digest() of the modelled fields as they were read; empty when the
  // kept XML does not depend on any of them (it is written back whatever the
  // user does to the object).
  std::string digest;
  // A name the format chooses ("pageSetup", "c:chartSpace", ...) -> the XML
  // as the file wrote it, namespace prefixes as in the file.
  std::map<std::string, std::string, std::less<>> xml;
  bool operator==(const KeptForm&) const = default;
};
constexpr auto json_record(std::type_identity<KeptForm>) {
  using R = KeptForm;
  return json::record<R>(
      "KeptForm", json::field("digest", &R::digest, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("xml", &R::xml, json::Presence::kDefault));
}

// The digest of the text that stands for an object's modelled fields (the
// format decides which fields, and writes them in one fixed order).
inline std::string kept_digest(std::string_view modelled) {
  return sha256_hex(modelled).substr(0, 32);
}

// Whether a kept form is there and still describes the object whose
// modelled fields now give `modelled`.
inline bool kept_form_holds(const std::optional<KeptForm>& kept, std::string_view modelled) {
  return kept && (kept->digest.empty() || kept->digest == kept_digest(modelled));
}

// The kept XML of one name, or none.
inline const std::string* kept_xml(const std::optional<KeptForm>& kept, std::string_view name) {
  if (!kept) return nullptr;
  auto it = kept->xml.find(name);
  return it == kept->xml.end() ? nullptr : &it->second;
}

}  // namespace tavro
