// The WADO parameter reader on one query string ("key=value&key=value", the
// values as the host hands them, already decoded). An accepted request holds
// only values in range, a refusal names what it refused, and the choice of
// answer follows the content type, the object asked for (each kind of
// object in turn) and the parameters present.
#include "FuzzCheck.h"

#include "Request/ContentTypeChoice.h"
#include "Request/WadoRequest.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
  // One of these in a query is enough to turn a JPEG request from the preview into a rendered
  // answer. CheckRefused also looks for these names in a refusal line, and the plain query at the
  // end of the target is made by erasing them, so a new rendering parameter has to be added here
  // too.
  const char* const renderingParameters[] = { "frameNumber", "rows", "columns", "region",
                                              "windowCenter", "windowWidth", "imageQuality", "annotation" };

  // A later key replaces an earlier one, as the host's reading does.
  KelvaneContext::Arguments ReadQuery(const std::string& query)
  {
    KelvaneContext::Arguments arguments;
    size_t start = 0;
    // The bound includes query.size(): after the last pair end is the size and start becomes size
    // + 1, which stops the loop. For "a=1&" the second round starts at 4, finds an empty pair,
    // skips it and leaves with start at 5.
    while (start <= query.size())
    {
      size_t end = query.find('&', start);
      if (end == std::string::npos)
      {
        end = query.size();
      }
      const std::string pair = query.substr(start, end - start);
      // The first '=' splits the pair, so "region=a=b" gives the value "a=b". A key without '=' is
      // kept with an empty value and counts as present for Has.
      const size_t equals = pair.find('=');
      if (!pair.empty())
      {
        arguments[pair.substr(0, equals)] = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
      }
      start = end + 1;
    }
    return arguments;
  }

  bool Has(const KelvaneContext::Arguments& arguments, const std::string& key)
  {
    return arguments.count(key) != 0;
  }

  bool AnyRenderingParameter(const KelvaneContext::Arguments& arguments)
  {
    for (const char* name : renderingParameters)
    {
      if (Has(arguments, name))
      {
        return true;
      }
    }
    return false;
  }

  // The items of a content type list that name a type the plugin gives, in
  // order, blanks next to a comma dropped.
  std::vector<std::string> GivableItems(const std::string& list)
  {
    // Names are compared whole and with their case. "model/stl" is not among them, so an STL
    // object can be given nothing but application/dicom.
    static const char* const givable[] = { "application/dicom", "image/jpeg", "image/jpg", "image/png", "image/gif",
                                           "application/pdf", "text/xml", "text/html", "text/plain" };
    std::vector<std::string> items;
    size_t start = 0;
    for (;;)
    {
      const size_t comma = list.find(',', start);
      const size_t end = comma == std::string::npos ? list.size() : comma;
      size_t first = start;
      size_t last = end;
      // A start other than 0 means that a comma stands before the item; a comma found means that
      // one follows it. Blanks at the two ends of the whole list therefore stay: "image/png ,
      // text/html" gives both types, while " image/png" matches no name.
      while (start != 0 && first < last && list[first] == ' ')
      {
        first++;
      }
      while (comma != std::string::npos && last > first && list[last - 1] == ' ')
      {
        last--;
      }
      const std::string item = list.substr(first, last - first);
      for (const char* name : givable)
      {
        if (item == name)
        {
          items.push_back(item);
        }
      }
      if (comma == std::string::npos)
      {
        return items;
      }
      start = comma + 1;
    }
  }

  // The first of them; empty when there is none.
  std::string FirstGivable(const std::string& list)
  {
    const std::vector<std::string> items = GivableItems(list);
    return items.empty() ? std::string() : items.front();
  }

  // The kinds of object the plugin tells apart, and which of them give a type.
  struct ObjectKind
  {
    const char* name;
    ObjectFacts facts;
  };

  std::vector<ObjectKind> ObjectKinds()
  {
    // Each kind sets one fact and the last sets none, so that a wrong choice of type points at a
    // single fact.
    std::vector<ObjectKind> kinds(6);
    kinds[0].name = "an image";
    kinds[0].facts.hasPixels = true;
    kinds[1].name = "a report";
    kinds[1].facts.isReport = true;
    kinds[2].name = "a PDF";
    kinds[2].facts.documentType = "application/pdf";
    kinds[3].name = "a CDA document";
    kinds[3].facts.documentType = "text/xml";
    kinds[4].name = "an STL model";
    kinds[4].facts.documentType = "model/stl";
    kinds[5].name = "an object of none of these kinds";
    return kinds;
  }

  // Who gives a type: everyone, images, reports, or the document of that type.
  std::string Giver(const std::string& type)
  {
    if (type == "application/dicom")
    {
      return "every object";
    }
    if (type == "text/html" || type == "text/plain")
    {
      return "report";
    }
    if (type == "application/pdf" || type == "text/xml")
    {
      return type;
    }
    // Any name not matched above counts as an image type. That holds because the types passed in
    // come from GivableItems or are the default "image/jpg".
    return "image";
  }

  bool Gives(const ObjectFacts& facts, const std::string& type)
  {
    const std::string giver = Giver(type);
    return giver == "every object" || (giver == "report" && facts.isReport) ||
           (giver == "image" && facts.hasPixels) || giver == facts.documentType;
  }

  // Some object would be given another type of the list than its first.
  bool DependsOnObject(const std::vector<std::string>& items)
  {
    // The front is read inside the loop, so an empty list gives false. "image/png,image/jpeg" has
    // one giver and does not depend on the object; "text/html,application/dicom" does, since an
    // image gets DICOM from it; "application/dicom,text/html" does not, since every object already
    // gives the first.
    for (const std::string& item : items)
    {
      if (Giver(items.front()) != "every object" && Giver(item) != Giver(items.front()))
      {
        return true;
      }
    }
    return false;
  }

  // The type this object is given: the list's first when that does not
  // depend on the object, else the first the object gives; empty: none.
  std::string ExpectedType(const std::vector<std::string>& items, const ObjectFacts& facts)
  {
    // The list must not be empty. A list that does not depend on the object yields its first type
    // even for an object that cannot give it: "image/png" is expected for a report as well. With
    // "image/png,text/html" a PDF object gets the empty string instead.
    if (!DependsOnObject(items))
    {
      return items.front();
    }
    for (const std::string& item : items)
    {
      if (Gives(facts, item))
      {
        return item;
      }
    }
    return std::string();
  }

  bool StartsWith(const std::string& text, const std::string& prefix)
  {
    return text.compare(0, prefix.size(), prefix) == 0;
  }

  // Doubles are compared by their bytes, so a NaN equals the same NaN and 0.0 differs from -0.0.
  // The anonymize flag is not compared, which lets CheckAccepted hold a DICOM request with
  // anonymize=yes against a plain one; it checks that flag by itself.
  bool Same(const WadoRequest& a, const WadoRequest& b)
  {
    const RenderOptions& x = a.render;
    const RenderOptions& y = b.render;
    for (int i = 0; i < 4; i++)
    {
      if (std::memcmp(&x.region[i], &y.region[i], sizeof(double)) != 0)
      {
        return false;
      }
    }
    return a.kind == b.kind && x.format == y.format && x.mimeType == y.mimeType && x.frameNumber == y.frameNumber &&
           x.rows == y.rows && x.columns == y.columns && x.hasRegion == y.hasRegion && x.hasWindow == y.hasWindow &&
           std::memcmp(&x.windowCenter, &y.windowCenter, sizeof(double)) == 0 &&
           std::memcmp(&x.windowWidth, &y.windowWidth, sizeof(double)) == 0 && x.imageQuality == y.imageQuality &&
           x.annotatePatient == y.annotatePatient && x.annotateTechnique == y.annotateTechnique;
  }

  // Integers (digits only) and decimals read again with the C library, in
  // the "C" locale this program keeps: an accepted value reads the same.
  bool ReadsAsInteger(const std::string& text, uint64_t expected)
  {
    // strtoull alone would skip leading blanks and take a sign, and would turn "-1" into a huge
    // number, so anything but digits is turned away first. Leading zeros are fine: "007" reads as
    // 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    {
      return false;
    }
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    return *end == '\0' && number == expected;
  }

  bool ReadsAsDecimal(const std::string& text, double expected)
  {
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // The comparison is exact, without a tolerance: the request must hold the very double that
    // strtod makes of the text, and nothing may follow the number.
    return *end == '\0' && number == expected;
  }

  // `type`: the type the request was read for.
  void CheckAccepted(const WadoRequest& request, const KelvaneContext::Arguments& arguments, const std::string& type)
  {
    const RenderOptions& o = request.render;
    const RenderOptions defaults;
    const KelvaneContext::Arguments::const_iterator contentType = arguments.find("contentType");
    const bool named = contentType != arguments.end();
    // The type of a DICOM answer comes from the kind, because its rendering options, mimeType
    // included, must stay at their defaults.
    const std::string chosen = request.kind == AnswerKind::Dicom ? "application/dicom" : o.mimeType;
    FuzzCheck(chosen == type, "read as " + chosen + ", not as " + type);

    // anonymize is read for the DICOM answer and rendered images; the preview asked with it is rendered.
    const bool readsAnonymize = request.kind == AnswerKind::Dicom || request.kind == AnswerKind::Rendered;
    FuzzCheck(request.anonymize == (readsAnonymize && Has(arguments, "anonymize")), "anonymize read or not read wrongly");
    // at() throws for a missing key; the check above has already shown that the key is there
    // whenever request.anonymize is set.
    FuzzCheck(!request.anonymize || arguments.at("anonymize") == "yes", "anonymize accepted with another value");
    // Together with the annotation check at the end, this means that anonymize=yes with
    // annotation=patient can pass for an image only as a refusal: accepting it would need
    // annotatePatient both set and clear.
    FuzzCheck(!(request.anonymize && o.annotatePatient), "a de-identified image annotated with the patient");

    if (request.kind == AnswerKind::Dicom)
    {
      // Rendering parameters may stand in a query for the stored object but must leave no trace:
      // with rows=5 the rows still equal those of a newly made request.
      WadoRequest plain;
      plain.kind = AnswerKind::Dicom;
      FuzzCheck(Same(request, plain), "a DICOM answer with rendering options");
      return;
    }
    if (request.kind == AnswerKind::Document)
    {
      // A document needs a contentType in the query, since a query without one is read as
      // image/jpg.
      FuzzCheck(named && (chosen == "application/pdf" || chosen == "text/xml" || chosen == "text/html" ||
                          chosen == "text/plain"),
                "a document named " + chosen);
      FuzzCheck(!Has(arguments, "anonymize"), "a document given with anonymize");
      WadoRequest plain;
      plain.kind = AnswerKind::Document;
      // The MIME type is the one rendering option that a document answer sets; all others compared
      // by Same must keep their defaults.
      plain.render.mimeType = chosen;
      FuzzCheck(Same(request, plain), "a document answer with rendering options");
      return;
    }

    switch (o.format)
    {
      case ImageFormat::Jpeg:
        FuzzCheck(o.mimeType == "image/jpeg" || o.mimeType == "image/jpg", "a JPEG named " + o.mimeType);
        // Both JPEG names are kept as asked, but image/jpeg has to be asked for by name.
        FuzzCheck(named || o.mimeType == "image/jpg", "the default type is not image/jpg");
        break;
      case ImageFormat::Png:
        FuzzCheck(o.mimeType == "image/png", "a PNG named " + o.mimeType);
        break;
      case ImageFormat::Gif:
        FuzzCheck(o.mimeType == "image/gif", "a GIF named " + o.mimeType);
        break;
    }

    // The preview is left for a JPEG with no rendering parameter and no anonymize.
    // "contentType=image/jpeg" is a preview; "contentType=image/png" or "rows=5" must be rendered.
    const bool rendered = AnyRenderingParameter(arguments) || o.format != ImageFormat::Jpeg || request.anonymize;
    FuzzCheck(rendered == (request.kind == AnswerKind::Rendered), "the preview and the renderer confused");

    // Zero stands for "not given", so a query with frameNumber=0 must be refused: accepted, it
    // would be present and yet read as absent. Rows and columns follow the same rule.
    FuzzCheck((o.frameNumber != 0) == Has(arguments, "frameNumber"), "frameNumber read or not read wrongly");
    FuzzCheck(o.frameNumber == 0 || ReadsAsInteger(arguments.at("frameNumber"), o.frameNumber), "frameNumber misread");
    FuzzCheck((o.rows != 0) == Has(arguments, "rows") && o.rows <= maximumAnswerSide, "rows out of range");
    FuzzCheck(o.rows == 0 || ReadsAsInteger(arguments.at("rows"), o.rows), "rows misread");
    FuzzCheck((o.columns != 0) == Has(arguments, "columns") && o.columns <= maximumAnswerSide, "columns out of range");
    FuzzCheck(o.columns == 0 || ReadsAsInteger(arguments.at("columns"), o.columns), "columns misread");

    FuzzCheck(o.hasRegion == Has(arguments, "region"), "region read or not read wrongly");
    for (int i = 0; i < 4; i++)
    {
      FuzzCheck(std::isfinite(o.region[i]) && o.region[i] >= 0.0 && o.region[i] <= 1.0, "region out of 0..1");
    }
    // Values 0 and 2 bound one axis, 1 and 3 the other. The comparison is strict, so a region
    // without width or height must be refused.
    FuzzCheck(o.region[0] < o.region[2] && o.region[1] < o.region[3], "an empty region");
    if (o.hasRegion)
    {
      const std::string& text = arguments.at("region");
      size_t start = 0;
      for (int i = 0; i < 4; i++)
      {
        // The first three values end at a comma, the fourth at the end of the text. For "0,0,1,1"
        // the ends are 1, 3, 5 and 7, and start finishes at 8. With too few values the comma is
        // npos and the check fails before substr is called; a fifth value stays in the fourth
        // one's text, where strtod stops at the comma.
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        FuzzCheck(comma != std::string::npos && ReadsAsDecimal(text.substr(start, comma - start), o.region[i]),
                  "region misread");
        start = comma + 1;
      }
      FuzzCheck(start == text.size() + 1, "a region of more than four values");
    }
    else
    {
      FuzzCheck(o.region[0] == 0.0 && o.region[1] == 0.0 && o.region[2] == 1.0 && o.region[3] == 1.0,
                "a region without one asked for");
    }

    // The flag must match the presence of both keys, so a query with only one of the two cannot be
    // accepted with or without a window.
    FuzzCheck(o.hasWindow == Has(arguments, "windowCenter") && o.hasWindow == Has(arguments, "windowWidth"),
              "a window without both values");
    FuzzCheck(!o.hasWindow || (std::isfinite(o.windowCenter) && std::isfinite(o.windowWidth) && o.windowWidth >= 1.0),
              "a window out of range");
    FuzzCheck(!o.hasWindow || (ReadsAsDecimal(arguments.at("windowCenter"), o.windowCenter) &&
                               ReadsAsDecimal(arguments.at("windowWidth"), o.windowWidth)),
              "the window misread");

    FuzzCheck(o.imageQuality >= 1 && o.imageQuality <= 100, "imageQuality out of range");
    // The range check just before keeps the cast from wrapping a negative quality. Without the
    // parameter the value must be the one a new RenderOptions has.
    FuzzCheck(Has(arguments, "imageQuality") ? ReadsAsInteger(arguments.at("imageQuality"), static_cast<uint64_t>(o.imageQuality))
                                             : o.imageQuality == defaults.imageQuality,
              "imageQuality misread");

    const bool annotated = o.annotatePatient || o.annotateTechnique;
    // An annotation that holds neither word must be refused, since both flags would be clear while
    // the key is present. "patient,technique" sets both.
    FuzzCheck(annotated == Has(arguments, "annotation"), "annotation read or not read wrongly");
    if (annotated)
    {
      const std::string& text = arguments.at("annotation");
      FuzzCheck(o.annotatePatient == (text.find("patient") != std::string::npos) &&
                  o.annotateTechnique == (text.find("technique") != std::string::npos),
                "annotation misread");
    }
  }

  // Sorts the refusal by how its line begins, one branch for each form, and each branch returns
  // once its checks hold. `type` is the type the request was read for, empty when the list named
  // none that can be given.
  void CheckRefused(const std::string& error, const KelvaneContext::Arguments& arguments, const std::string& type)
  {
    const KelvaneContext::Arguments::const_iterator contentType = arguments.find("contentType");
    if (StartsWith(error, "Unsupported WADO content type: "))
    {
      FuzzCheck(contentType != arguments.end() && error == "Unsupported WADO content type: " + contentType->second,
                "the content type line names another value");
      FuzzCheck(FirstGivable(contentType->second).empty(), "a list with a type given was refused");
      FuzzCheck(type.empty(), "refused as unsupported when read for " + type);
      return;
    }
    const std::string prefix = "Invalid WADO parameter ";
    const KelvaneContext::Arguments::const_iterator anonymize = arguments.find("anonymize");
    if (StartsWith(error, prefix + "anonymize: "))
    {
      const bool document = type == "application/pdf" || type == "text/xml" || type == "text/html" ||
                            type == "text/plain";
      // A value other than "yes" may be refused for any type and must be quoted. "yes" itself may
      // be refused under this name for document types alone.
      FuzzCheck(anonymize != arguments.end() &&
                  (anonymize->second != "yes"
                     ? error == prefix + "anonymize: " + anonymize->second + " (expected yes)"
                     : document && error == prefix + "anonymize: yes (expected absent: a document's content "
                                                     "cannot be de-identified)"),
                "anonymize refused with another line or value: " + error);
      return;
    }
    const KelvaneContext::Arguments::const_iterator syntax = arguments.find("transferSyntax");
    if (StartsWith(error, prefix + "transferSyntax: "))
    {
      FuzzCheck(type == "application/dicom" && syntax != arguments.end() &&
                  error == prefix + "transferSyntax: " + syntax->second +
                             " (expected a transfer syntax UID, *, or a comma list of them)",
                "transferSyntax refused with another line, value or type: " + error);
      return;
    }
    // The branches above hold the refusals that a DICOM answer may get. A malformed rendering
    // parameter such as rows=abc must not refuse one.
    FuzzCheck(type != "application/dicom", "a parameter checked for a DICOM answer");
    FuzzCheck(StartsWith(error, prefix), "a refusal line of another form: " + error);
    for (const char* name : renderingParameters)
    {
      const std::string named = prefix + name + ": ";
      if (!StartsWith(error, named))
      {
        continue;
      }
      const KelvaneContext::Arguments::const_iterator given = arguments.find(name);
      if (given != arguments.end())
      {
        // The value must follow the name directly; what comes after it is left free. The ": " in
        // the prefix makes the name match whole.
        FuzzCheck(error.compare(named.size(), given->second.size(), given->second) == 0,
                  "the refusal line does not quote the value");
      }
      else
      {
        // Half a window is the one case where the line may name a key that is not in the query:
        // windowCenter=40 alone can be refused as a missing windowWidth. The other half must then
        // be present.
        const std::string other = std::string(name) == "windowCenter" ? "windowWidth" : "windowCenter";
        FuzzCheck((std::string(name) == "windowCenter" || std::string(name) == "windowWidth") &&
                    Has(arguments, other) && error.find("missing") != std::string::npos,
                  "a refusal names a parameter that was not given: " + error);
      }
      return;
    }
    // Reached when no known parameter matched, so it ends the process whatever the input was.
    FuzzCheck(false, "the refusal line names no parameter: " + error);
  }
}


// Nothing needs setting up here, but ReplayMain.cpp calls this function before the first input, so
// it has to exist.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  return 0;
}


// One query is read several times: without an object, for each kind of object, once more
// unchanged, and in two altered copies that must be accepted. The expected types come from the
// helpers above, worked out apart from the code under test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const KelvaneContext::Arguments arguments = ReadQuery(std::string(reinterpret_cast<const char*>(data), size));

  const KelvaneContext::Arguments::const_iterator contentType = arguments.find("contentType");
  // No contentType means the default type. A contentType that names nothing givable leaves the
  // list empty, and the query must then be refused.
  const std::vector<std::string> items =
    contentType == arguments.end() ? std::vector<std::string>{ "image/jpg" } : GivableItems(contentType->second);

  // Read without the object: the list's first type.
  WadoRequest request;
  std::string error;
  const bool accepted = ParseWadoRequest(request, error, arguments);
  if (accepted)
  {
    FuzzCheck(error.empty(), "an accepted request with an error line");
    CheckAccepted(request, arguments, items.front());
  }
  else
  {
    FuzzCheck(!error.empty(), "a refusal without an error line");
    CheckRefused(error, arguments, items.empty() ? std::string() : items.front());
  }

  // Read for each kind of object: the first type of the list it gives,
  // looked for only when some object would be given another than the first.
  ContentTypeList types;
  std::string typesError;
  FuzzCheck(ReadContentTypes(types, typesError, arguments) == !items.empty(), "the list read wrongly");
  if (!items.empty())
  {
    FuzzCheck(typesError.empty(), "a list read with an error line");
    FuzzCheck(types.DependsOnObject() == DependsOnObject(items), "the object looked at or not looked at wrongly");
    for (const ObjectKind& kind : ObjectKinds())
    {
      // The object is consulted only when the list depends on it. The pointer may refer into
      // `types`, which therefore has to outlive its use; null means that this object gives no type
      // of the list.
      const GivableType* const chosen = types.DependsOnObject() ? types.FirstGivenBy(kind.facts) : &types.First();
      const std::string expected = ExpectedType(items, kind.facts);
      FuzzCheck((chosen == nullptr ? std::string() : std::string(chosen->name)) == expected,
                std::string("the wrong type chosen for ") + kind.name);
      if (chosen == nullptr)
      {
        continue;
      }
      WadoRequest given;
      std::string givenError;
      // Each chosen type brings its own rules: for "contentType=image/png,text/html&anonymize=yes"
      // the image may be accepted, while the report must be refused.
      if (ParseWadoRequest(given, givenError, arguments, *chosen))
      {
        FuzzCheck(givenError.empty(), "an accepted request with an error line");
        CheckAccepted(given, arguments, expected);
      }
      else
      {
        FuzzCheck(!givenError.empty(), "a refusal without an error line");
        CheckRefused(givenError, arguments, expected);
      }
    }
  }

  // The same query reads the same way again.
  WadoRequest again;
  std::string againError;
  // Catches state carried from one call to the next. It has to run before the reads below, which
  // pass `error` in again.
  FuzzCheck(ParseWadoRequest(again, againError, arguments) == accepted && againError == error &&
              (!accepted || Same(again, request)),
            "the same query read two ways");

  // Asked as the stored object, any query is answered with it.
  KelvaneContext::Arguments dicom = arguments;
  dicom["contentType"] = "application/dicom";
  // These two parameters can refuse a DICOM answer, so they are taken out of the copy. The
  // rendering parameters stay, malformed ones too, and must be ignored.
  dicom.erase("anonymize");
  dicom.erase("transferSyntax");
  WadoRequest stored;
  FuzzCheck(ParseWadoRequest(stored, error, dicom) && stored.kind == AnswerKind::Dicom,
            "a DICOM request refused or rendered");

  // Without any rendering parameter or content type: the preview.
  KelvaneContext::Arguments plain = arguments;
  // transferSyntax is left in on purpose of the check: whatever its value, it must not disturb a
  // preview.
  plain.erase("contentType");
  plain.erase("anonymize");
  for (const char* name : renderingParameters)
  {
    plain.erase(name);
  }
  WadoRequest preview;
  FuzzCheck(ParseWadoRequest(preview, error, plain) && preview.kind == AnswerKind::Preview &&
              preview.render.mimeType == "image/jpg",
            "a plain request is not the preview");
  return 0;
}
