// The page at "/": the store as plain HTML, with a WADO thumbnail and a DICOM
// download link per instance.
#include "Web/BrowsePage.h"

#include <cstddef>

namespace
{
  // Adjacent literals join into one string, which goes out inside the page's own style element.
  // The class names here must match those written by the Render functions below. The image and the
  // "no image" box are both 128px square, the same size thumbnailSize asks for, so tiles line up
  // and thumbnails are not scaled; change these together.
  const char* const pageStyle =
    "body{font-family:system-ui,sans-serif;margin:1.5rem;color:#222;background:#f6f6f4}"
    "h1{font-size:1.4rem;margin:0 0 .3rem}"
    "p.lead{margin:0 0 1.2rem;color:#555}"
    "code{background:#e8e8e4;padding:0 .25rem;border-radius:3px}"
    "section.study{background:#fff;border:1px solid #ddd;border-radius:6px;"
    "padding:.8rem 1rem;margin-bottom:1rem}"
    "h2{font-size:1.1rem;margin:0}"
    "h3{font-size:.95rem;margin:.8rem 0 .4rem;color:#333}"
    ".uid{font-family:monospace;font-size:.75rem;color:#777;word-break:break-all}"
    "ul.instances{list-style:none;padding:0;margin:0;display:flex;flex-wrap:wrap;gap:.6rem}"
    "li.instance{width:140px;border:1px solid #e2e2e2;border-radius:4px;padding:.4rem;"
    "font-size:.8rem;text-align:center}"
    "li.instance img{display:block;width:128px;height:128px;object-fit:contain;"
    "background:#000;margin:0 auto .3rem}"
    ".noimage{display:flex;align-items:center;justify-content:center;width:128px;"
    "height:128px;margin:0 auto .3rem;background:#eee;color:#777}"
    "p.empty{color:#777}";

  // Works in one pass over the input, so the ampersand of an entity just added is not escaped
  // again: "a<b&c" becomes "a&lt;b&amp;c". Both kinds of quote are replaced, which lets the result
  // stand in an attribute value as well as in text. Bytes of multi-byte UTF-8 characters fall
  // through to the default case and stay as they are.
  std::string EscapeHtml(const std::string& text)
  {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
      switch (c)
      {
        case '&':
          escaped += "&amp;";
          break;
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        case '"':
          escaped += "&quot;";
          break;
        case '\'':
          escaped += "&#39;";
          break;
        default:
          escaped += c;
      }
    }
    return escaped;
  }

  // Everything but the unreserved characters is encoded, so a value can
  // neither end its argument nor start another.
  std::string EncodeQueryValue(const std::string& text)
  {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text)
    {
      // Made unsigned because char may be signed: a byte such as 0xC3 would otherwise shift to a
      // negative index into hex. As unsigned it gives 0x0C and 0x03, so "%C3".
      const unsigned char u = static_cast<unsigned char>(c);
      if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
          u == '-' || u == '.' || u == '_' || u == '~')
      {
        encoded += c;
      }
      else
      {
        encoded += '%';
        encoded += hex[u >> 4];
        encoded += hex[u & 0x0f];
      }
    }
    return encoded;
  }

  // A text shorter than the prefix compares unequal rather than failing, so "66" does not start
  // with "66.".
  bool StartsWith(const std::string& text, const char* prefix)
  {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
  }

  // Objects of these classes carry no pixels, so they get no thumbnail;
  // an unknown or missing class is taken for an image.
  bool IsImageSopClass(const std::string& sopClassUid)
  {
    // Ends with a dot, so what is left after it is the class's own number:
    // "1.2.840.10008.5.1.4.1.1.2" leaves "2".
    const std::string storage = "1.2.840.10008.5.1.4.1.1.";
    if (!StartsWith(sopClassUid, storage.c_str()))
    {
      return true;
    }
    const std::string kind = sopClassUid.substr(storage.size());
    // Compared whole, because the "66." prefix below needs a dot and would let a bare "66" pass as
    // an image.
    if (kind == "66")
    {
      return false;  // raw data
    }
    // Must come before the prefix loop, where "481." would turn these two away with the rest of
    // their group.
    if (kind == "481.1" || kind == "481.2")
    {
      return true;  // RT image, RT dose
    }
    // The closing dot keeps each prefix to a whole component: "9." matches "9.1.1" but not "90.1".
    // A kind that matches none of them, such as "2", counts as an image.
    const char* const withoutPixels[] = {
      "88.",   // structured reports and key object selections
      "9.",    // waveforms
      "11.",   // presentation states
      "104.",  // encapsulated documents
      "481.",  // RT plans, structure sets and treatment records
      "66.",   // raw data, registrations, fiducials
    };
    for (const char* prefix : withoutPixels)
    {
      if (StartsWith(kind, prefix) && kind != "66.4")  // 66.4 is a segmentation, with pixels
      {
        return false;
      }
    }
    return true;
  }

  // A missing tag and an empty one look the same to the callers, which then leave that part out or
  // put a dash for it.
  std::string Tag(const DicomTags& tags, const char* keyword)
  {
    auto found = tags.find(keyword);
    return found == tags.end() ? std::string() : found->second;
  }

  // "Family^Given^Middle" as "Family, Given Middle".
  std::string PersonName(const std::string& value)
  {
    std::string family;
    std::string rest;
    size_t start = 0;
    // The exit is inside the loop, after the part is stored, so the last component counts too, and
    // so does a value without a caret. Empty components after the first are skipped:
    // "Doe^Jane^^Dr" gives family "Doe" and rest "Jane Dr", returned as "Doe, Jane Dr".
    for (bool first = true;; first = false)
    {
      const size_t caret = value.find('^', start);
      const std::string part = value.substr(start, caret == std::string::npos
                                                     ? std::string::npos
                                                     : caret - start);
      if (first)
      {
        family = part;
      }
      else if (!part.empty())
      {
        rest += (rest.empty() ? "" : " ") + part;
      }
      if (caret == std::string::npos)
      {
        break;
      }
      start = caret + 1;
    }
    // With one side missing there is nothing to separate: "^Jane" gives "Jane", and "Doe^^" gives
    // "Doe".
    if (family.empty() || rest.empty())
    {
      return family + rest;
    }
    return family + ", " + rest;
  }

  // YYYYMMDD as YYYY-MM-DD; anything else as it is.
  std::string DicomDate(const std::string& value)
  {
    // Only the shape is checked, not the calendar: "20240231" still becomes "2024-02-31", while
    // "2024.01.05" has ten characters and is returned unchanged.
    if (value.size() != 8 || value.find_first_not_of("0123456789") != std::string::npos)
    {
      return value;
    }
    return value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2);
  }

  // Puts a middle dot, written as its UTF-8 bytes, between two texts. If either is empty the other
  // stands alone, so calls can be nested without leaving stray separators.
  std::string Joined(const std::string& first, const std::string& second)
  {
    if (first.empty() || second.empty())
    {
      return first + second;
    }
    return first + " \xc2\xb7 " + second;
  }

  // The bytes are an em dash in UTF-8, the charset the page declares.
  std::string OrDash(const std::string& text)
  {
    return text.empty() ? std::string("\xe2\x80\x94") : text;
  }

  // The thumbnails' box and quality, a thumbnail viewer's: a page of them
  // downloads small images (at quality 100, a 128x128 JPEG of a smooth CT
  // slice is a fifth of its 512x512 one, not a sixteenth), and the full
  // image stays behind the click.
  const char* const thumbnailSize = "&rows=128&columns=128&imageQuality=75";

  // Returns the link already escaped for an attribute, so callers must not escape it again. The
  // UIDs and contentType are encoded here, but extra is appended as given: it has to be a ready
  // piece of query that starts with its own "&". A null contentType leaves that argument out.
  std::string WadoLink(const std::string& studyUid, const std::string& seriesUid,
                       const std::string& sopUid, const char* contentType,
                       const char* extra = "")
  {
    std::string link = "/wado?requestType=WADO&studyUID=" + EncodeQueryValue(studyUid) +
                       "&seriesUID=" + EncodeQueryValue(seriesUid) +
                       "&objectUID=" + EncodeQueryValue(sopUid);
    if (contentType != nullptr)
    {
      link += "&contentType=" + EncodeQueryValue(contentType);
    }
    // Escaped last, over the whole link, so the "&" between arguments becomes "&amp;" in the page
    // and the browser turns it back when it reads the attribute.
    return EscapeHtml(link + extra);
  }

  // The study and series UIDs come from the callers, since a WADO link names all three levels
  // while an instance's own tags are read here only for its own.
  void RenderInstance(std::string& page, const std::string& studyUid,
                      const std::string& seriesUid, const InstanceRecord& instance)
  {
    const std::string sopUid = Tag(instance.mainTags, "SOPInstanceUID");
    const std::string number = Tag(instance.mainTags, "InstanceNumber");
    // Kept unescaped, because it is escaped at each place it is written. Number "7" gives
    // "Instance 7".
    const std::string label = number.empty() ? "Instance" : "Instance " + number;

    page += "<li class=\"instance\">";
    // An image class is not enough: a CT object may come without its pixels.
    if (instance.hasPixelData && IsImageSopClass(Tag(instance.mainTags, "SOPClassUID")))
    {
      const std::string full = WadoLink(studyUid, seriesUid, sopUid, nullptr);
      // The same object as the full link, with only the box and quality added.
      const std::string thumbnail = WadoLink(studyUid, seriesUid, sopUid, nullptr, thumbnailSize);
      page += "<a href=\"" + full + "\"><img class=\"thumbnail\" src=\"" + thumbnail +
              "\" alt=\"" + EscapeHtml(label) + "\"></a>";
    }
    else
    {
      page += "<div class=\"noimage\">no image</div>";
    }
    // The file name only suggests a name to the browser; the UID keeps it unique.
    page += EscapeHtml(label) + "<br><a class=\"download\" href=\"" +
            WadoLink(studyUid, seriesUid, sopUid, "application/dicom") + "\" download=\"" +
            EscapeHtml(EncodeQueryValue(sopUid)) + ".dcm\">DICOM file</a>";
    page += "<div class=\"uid\">" + EscapeHtml(sopUid) + "</div></li>\n";
  }

  void RenderSeries(std::string& page, const DicomStore& store, const std::string& studyUid,
                    const SeriesRecord& series)
  {
    const std::string seriesUid = Tag(series.mainTags, "SeriesInstanceUID");
    const std::string number = Tag(series.mainTags, "SeriesNumber");
    // The dash stands in for a missing modality, so the title is never blank. Number "3", modality
    // "CT" and description "Chest" give "#3 CT · Chest"; without the modality it reads "#3 — ·
    // Chest".
    std::string title = Joined(OrDash(Tag(series.mainTags, "Modality")),
                               Tag(series.mainTags, "SeriesDescription"));
    if (!number.empty())
    {
      title = "#" + number + " " + title;
    }

    page += "<div class=\"series\"><h3>" + EscapeHtml(title) + "</h3>";
    page += "<div class=\"uid\">" + EscapeHtml(seriesUid) + "</div>\n<ul class=\"instances\">\n";
    // The ids are keys for looking records up in the store, not the UIDs shown on the page. An id
    // without a record is skipped.
    for (const std::string& id : series.instanceIds)
    {
      if (const InstanceRecord* instance = store.FindInstance(id))
      {
        RenderInstance(page, studyUid, seriesUid, *instance);
      }
    }
    page += "</ul></div>\n";
  }

  void RenderStudy(std::string& page, const DicomStore& store, const StudyRecord& study)
  {
    const std::string studyUid = Tag(study.mainTags, "StudyInstanceUID");
    std::string patient = PersonName(Tag(study.mainTags, "PatientName"));
    const std::string patientId = Tag(study.mainTags, "PatientID");
    if (!patientId.empty())
    {
      // Name and ID give "Doe, Jane (123)"; an ID alone gives "(123)" without a leading space.
      patient += (patient.empty() ? "" : " ") + std::string("(") + patientId + ")";
    }
    // The dash applies to the patient alone: a missing date or description just drops out together
    // with its separator. With everything present the title reads "Doe, Jane (123) · 2024-01-05 ·
    // Thorax".
    const std::string title =
      Joined(Joined(OrDash(patient), DicomDate(Tag(study.mainTags, "StudyDate"))),
             Tag(study.mainTags, "StudyDescription"));

    page += "<section class=\"study\"><h2>" + EscapeHtml(title) + "</h2>";
    page += "<div class=\"uid\">" + EscapeHtml(studyUid) + "</div>\n";
    for (const std::string& id : study.seriesIds)
    {
      if (const SeriesRecord* series = store.FindSeries(id))
      {
        RenderSeries(page, store, studyUid, *series);
      }
    }
    page += "</section>\n";
  }
}

// Builds the whole page in one string, appending from study down to series and instance, so its
// size and the time to make it grow with the store.
std::string RenderBrowsePage(const DicomStore& store)
{
  std::string page =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Kelvane store</title>\n<style>";
  page += pageStyle;
  page += "</style>\n</head>\n<body>\n<h1>Kelvane store</h1>\n<p class=\"lead\">";
  // The sample tag is written with entities so that the browser shows it as text instead of
  // loading it. Its size and quality repeat those of thumbnailSize and have to be kept in step by
  // hand.
  page += std::to_string(store.GetStudyCount()) + " studies, " +
          std::to_string(store.GetSeriesCount()) + " series, " +
          std::to_string(store.GetInstanceCount()) + " instances. "
          "Each thumbnail is a plain <code>&lt;img src=\"/wado?requestType=WADO&amp;"
          "studyUID=&hellip;&amp;seriesUID=&hellip;&amp;objectUID=&hellip;&amp;rows=128&amp;"
          "columns=128&amp;imageQuality=75\"&gt;</code>, a click on it shows the full image; "
          "each download link adds <code>contentType=application/dicom</code>.</p>\n";

  if (store.GetStudyCount() == 0)
  {
    page += "<p class=\"empty\">The store holds no DICOM files.</p>\n";
  }
  // Studies appear in the order the store lists their ids; nothing is sorted here.
  for (const std::string& id : store.GetStudyIds())
  {
    if (const StudyRecord* study = store.FindStudy(id))
    {
      RenderStudy(page, store, *study);
    }
  }
  page += "</body>\n</html>\n";
  return page;
}
