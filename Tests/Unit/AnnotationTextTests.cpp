/*
 * Checks the text that AnnotationLines builds from a dataset, the render options and the facts of
 * one frame. One dataset and one FrameFacts serve four calls; only the two annotate flags change
 * between them, so a difference in the lines comes from the flags alone.
 */
#include "Rendering/AnnotationText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

TEST(AnnotationText, PatientAndTechniqueLinesCarryTheirValues)
{
  DcmDataset dataset;
  dataset.putAndInsertString(DCM_PatientName, "Doe^Jane");
  dataset.putAndInsertString(DCM_PatientID, "P-17");
  dataset.putAndInsertString(DCM_PatientBirthDate, "19700101");
  dataset.putAndInsertString(DCM_Modality, "CT");
  dataset.putAndInsertString(DCM_SeriesNumber, "3");
  dataset.putAndInsertString(DCM_InstanceNumber, "12");
  FrameFacts facts;
  facts.frameNumber = 2;
  facts.frames = 5;
  facts.window = "Window C 40 W 400";
  facts.width = 256;
  facts.height = 128;

  RenderOptions options;
  EXPECT_TRUE(AnnotationLines(dataset, options, facts).empty());

  options.annotatePatient = true;
  // No sex was put in the dataset: the label stays and "-" stands for the value.
  const std::vector<std::string> patient{ "Patient: Doe^Jane", "ID: P-17  Born: 19700101  Sex: -" };
  EXPECT_EQ(patient, AnnotationLines(dataset, options, facts));

  options.annotatePatient = false;
  options.annotateTechnique = true;
  const std::vector<std::string> technique{ "CT  Series 3  Instance 12", "Frame 2 of 5", "Window C 40 W 400",
                                            "Size 256 x 128" };
  EXPECT_EQ(technique, AnnotationLines(dataset, options, facts));

  // With both flags set the patient's two lines come before the four technique lines, six in all.
  options.annotatePatient = true;
  std::vector<std::string> both = patient;
  both.insert(both.end(), technique.begin(), technique.end());
  EXPECT_EQ(both, AnnotationLines(dataset, options, facts));
}
