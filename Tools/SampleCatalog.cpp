/*
 * Builds the whole description of the store in memory, without touching the disk.
 * BuildSampleCatalog sets the study fields by hand and lets MakeSeries expand each list of sizes
 * into numbered instances with their UIDs and file names. Names and UIDs are computed from the
 * study, series and instance numbers alone, with no clock or random source, so equal numbers give
 * equal names. The numbers passed to MakeSeries must therefore match the study they are pushed
 * into.
 */
#include "SampleCatalog.h"

namespace
{
  // A fixed number under the 2.25 root, so that every run names the objects alike.
  const std::string uidRoot = "2.25.276402151856398417120374983211";

  // The digit after the root separates the levels: 1 for studies, 2 for series, 3 for instances.
  // Study 1 ends in .1.1 and its series 2 in .2.1.2, so the levels cannot collide.
  std::string StudyUID(int study)
  {
    return uidRoot + ".1." + std::to_string(study);
  }

  std::string SeriesUID(int study, int series)
  {
    return uidRoot + ".2." + std::to_string(study) + "." + std::to_string(series);
  }

  std::string InstanceUID(int study, int series, int instance)
  {
    return uidRoot + ".3." + std::to_string(study) + "." + std::to_string(series) + "." +
      std::to_string(instance);
  }

  // The order of sizes fixes the instance numbers, so inserting a pair in the middle renames the
  // ones after it. An empty list gives a series without instances.
  SampleSeries MakeSeries(int study, int series, const std::string& modality,
                          const std::string& description, SampleKind kind,
                          const std::vector<std::pair<int, int> >& sizes)
  {
    SampleSeries result;
    result.seriesInstanceUID = SeriesUID(study, series);
    result.seriesNumber = series;
    result.modality = modality;
    result.description = description;
    result.kind = kind;

    // Counting starts at 1. The writer subtracts 1 to get the pattern variant, so the first
    // instance has variant 0.
    int number = 1;
    for (const auto& size : sizes)
    {
      SampleInstance instance;
      instance.sopInstanceUID = InstanceUID(study, series, number);
      instance.instanceNumber = number;
      // Pairs are columns, then rows: { 96, 64 } is an image 96 wide and 64 high.
      instance.columns = size.first;
      instance.rows = size.second;
      // Study, series and number are all in the name, such as study1-series2-1.dcm, because all
      // files share one directory.
      instance.fileName = "study" + std::to_string(study) + "-series" + std::to_string(series) +
        "-" + std::to_string(number) + ".dcm";
      result.instances.push_back(instance);
      number++;
    }
    return result;
  }
}

std::vector<SampleStudy> BuildSampleCatalog()
{
  SampleStudy alpha;
  alpha.studyInstanceUID = StudyUID(1);
  alpha.patientName = "SYNTHETIC^ALPHA";
  alpha.patientID = "KLV-0001";
  alpha.patientBirthDate = "19700101";
  alpha.patientSex = "F";
  alpha.studyDate = "20240115";
  alpha.studyTime = "093000";
  alpha.studyID = "1";
  alpha.accessionNumber = "KLVA0001";
  alpha.description = "Synthetic head CT";
  alpha.series.push_back(MakeSeries(1, 1, "CT", "Axial 16-bit slices", SampleKind::Ct16,
                                    { { 128, 128 }, { 128, 128 }, { 128, 128 } }));
  alpha.series.push_back(MakeSeries(1, 2, "OT", "Grey 8-bit captures", SampleKind::Grey8,
                                    { { 96, 64 }, { 64, 64 } }));

  SampleStudy beta;
  beta.studyInstanceUID = StudyUID(2);
  beta.patientName = "SYNTHETIC^BETA";
  beta.patientID = "KLV-0002";
  beta.patientBirthDate = "19851231";
  beta.patientSex = "M";
  beta.studyDate = "20240302";
  beta.studyTime = "141500";
  beta.studyID = "2";
  beta.accessionNumber = "KLVA0002";
  beta.description = "Synthetic mixed study";
  beta.series.push_back(MakeSeries(2, 1, "OT", "RGB colour captures", SampleKind::Rgb8,
                                   { { 160, 120 }, { 256, 192 } }));
  beta.series.push_back(MakeSeries(2, 2, "CR", "Inverted grey radiographs", SampleKind::Mono1,
                                   { { 200, 150 }, { 150, 200 } }));
  // The single { 0, 0 } pair is needed to get one instance; the zeros stand for an object without
  // an image.
  beta.series.push_back(MakeSeries(2, 3, "SR", "Text report without pixels",
                                   SampleKind::TextReport, { { 0, 0 } }));

  return { alpha, beta };
}
