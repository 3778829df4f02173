#include "Dataset/ConfidentialityProfile.h"

#include <algorithm>
#include <iterator>

// The entries were taken from the table as the 2023 editions give it; the
// end-to-end tests hold them against GDCM 3.0's own list of the profile's
// attributes (a subset of these, from an older edition, with no entry these
// lack).
const char* const profileEdition = "DICOM PS3.15 Table E.1-1 as of the 2023 editions";

namespace
{
  const ProfileAction D = ProfileAction::Dummy;
  const ProfileAction Z = ProfileAction::Zero;
  const ProfileAction X = ProfileAction::Remove;
  const ProfileAction U = ProfileAction::Uid;

  // Table E.1-1, column "Basic Profile", sorted by tag. A compound action
  // (X/Z, X/D, X/Z/D, X/Z/U*, Z/D) takes its first action, unless the
  // attribute is Type 1 or 2 in the IODs it usually comes in: then the next
  // one (Z for Type 2, D for Type 1). The table's code is noted where it was
  // compound. X/Z/U* sequences are removed, so the references they hold go
  // with them; references in other sequences keep their derived UIDs.
  const ProfileRule rules[] = {
    { 0x0002, 0x0003, U },  // Media Storage SOP Instance UID
    { 0x0004, 0x1511, U },  // Referenced SOP Instance UID in File
    { 0x0008, 0x0012, X },  // Instance Creation Date (X/D)
    { 0x0008, 0x0013, X },  // Instance Creation Time (X/Z/D)
    { 0x0008, 0x0014, U },  // Instance Creator UID
    { 0x0008, 0x0015, X },  // Instance Coercion DateTime
    { 0x0008, 0x0018, U },  // SOP Instance UID
    { 0x0008, 0x0020, Z },  // Study Date
    { 0x0008, 0x0021, X },  // Series Date (X/D)
    { 0x0008, 0x0022, X },  // Acquisition Date (X/Z)
    { 0x0008, 0x0023, Z },  // Content Date (Z/D; Type 2 in the General Image module)
    { 0x0008, 0x0024, X },  // Overlay Date
    { 0x0008, 0x0025, X },  // Curve Date
    { 0x0008, 0x002A, X },  // Acquisition DateTime (X/D)
    { 0x0008, 0x0030, Z },  // Study Time
    { 0x0008, 0x0031, X },  // Series Time (X/D)
    { 0x0008, 0x0032, X },  // Acquisition Time (X/Z)
    { 0x0008, 0x0033, Z },  // Content Time (Z/D; Type 2 in the General Image module)
    { 0x0008, 0x0034, X },  // Overlay Time
    { 0x0008, 0x0035, X },  // Curve Time
    { 0x0008, 0x0050, Z },  // Accession Number
    { 0x0008, 0x0058, U },  // Failed SOP Instance UID List
    { 0x0008, 0x0080, X },  // Institution Name (X/Z/D)
    { 0x0008, 0x0081, X },  // Institution Address
    { 0x0008, 0x0082, X },  // Institution Code Sequence (X/Z/D)
    { 0x0008, 0x0090, Z },  // Referring Physician's Name
    { 0x0008, 0x0092, X },  // Referring Physician's Address
    { 0x0008, 0x0094, X },  // Referring Physician's Telephone Numbers
    { 0x0008, 0x0096, X },  // Referring Physician Identification Sequence
    { 0x0008, 0x009C, Z },  // Consulting Physician's Name
    { 0x0008, 0x009D, X },  // Consulting Physician Identification Sequence
    { 0x0008, 0x010D, U },  // Context Group Extension Creator UID
    { 0x0008, 0x0118, U },  // Mapping Resource UID
    { 0x0008, 0x0201, X },  // Timezone Offset From UTC
    { 0x0008, 0x1010, X },  // Station Name (X/Z/D)
    { 0x0008, 0x1030, X },  // Study Description
    { 0x0008, 0x1032, X },  // Procedure Code Sequence
    { 0x0008, 0x103E, X },  // Series Description
    { 0x0008, 0x1040, X },  // Institutional Department Name
    { 0x0008, 0x1041, X },  // Institutional Department Type Code Sequence
    { 0x0008, 0x1048, X },  // Physician(s) of Record
    { 0x0008, 0x1049, X },  // Physician(s) of Record Identification Sequence
    { 0x0008, 0x1050, X },  // Performing Physicians' Name
    { 0x0008, 0x1052, X },  // Performing Physician Identification Sequence
    { 0x0008, 0x1060, X },  // Name of Physician(s) Reading Study
    { 0x0008, 0x1062, X },  // Physician(s) Reading Study Identification Sequence
    { 0x0008, 0x1070, X },  // Operators' Name (X/Z/D)
    { 0x0008, 0x1072, X },  // Operator Identification Sequence (X/D)
    { 0x0008, 0x1080, X },  // Admitting Diagnoses Description
    { 0x0008, 0x1084, X },  // Admitting Diagnoses Code Sequence
    { 0x0008, 0x1110, X },  // Referenced Study Sequence (X/Z)
    { 0x0008, 0x1111, X },  // Referenced Performed Procedure Step Sequence (X/Z/D)
    { 0x0008, 0x1120, X },  // Referenced Patient Sequence
    { 0x0008, 0x1140, X },  // Referenced Image Sequence (X/Z/U*)
    { 0x0008, 0x1155, U },  // Referenced SOP Instance UID
    { 0x0008, 0x1195, U },  // Transaction UID
    { 0x0008, 0x2111, X },  // Derivation Description
    { 0x0008, 0x2112, X },  // Source Image Sequence (X/Z/U*)
    { 0x0008, 0x3010, U },  // Irradiation Event UID
    { 0x0008, 0x4000, X },  // Identifying Comments
    { 0x0010, 0x0010, Z },  // Patient's Name
    { 0x0010, 0x0020, Z },  // Patient ID
    { 0x0010, 0x0021, X },  // Issuer of Patient ID
    { 0x0010, 0x0024, X },  // Issuer of Patient ID Qualifiers Sequence
    { 0x0010, 0x0030, Z },  // Patient's Birth Date
    { 0x0010, 0x0032, X },  // Patient's Birth Time
    { 0x0010, 0x0033, X },  // Patient's Birth Date in Alternative Calendar
    { 0x0010, 0x0034, X },  // Patient's Death Date in Alternative Calendar
    { 0x0010, 0x0035, X },  // Patient's Alternative Calendar
    { 0x0010, 0x0040, Z },  // Patient's Sex
    { 0x0010, 0x0050, X },  // Patient's Insurance Plan Code Sequence
    { 0x0010, 0x0101, X },  // Patient's Primary Language Code Sequence
    { 0x0010, 0x0102, X },  // Patient's Primary Language Modifier Code Sequence
    { 0x0010, 0x1000, X },  // Other Patient IDs
    { 0x0010, 0x1001, X },  // Other Patient Names
    { 0x0010, 0x1002, X },  // Other Patient IDs Sequence
    { 0x0010, 0x1005, X },  // Patient's Birth Name
    { 0x0010, 0x1010, X },  // Patient's Age
    { 0x0010, 0x1020, X },  // Patient's Size
    { 0x0010, 0x1030, X },  // Patient's Weight
    { 0x0010, 0x1040, X },  // Patient's Address
    { 0x0010, 0x1050, X },  // Insurance Plan Identification
    { 0x0010, 0x1060, X },  // Patient's Mother's Birth Name
    { 0x0010, 0x1080, X },  // Military Rank
    { 0x0010, 0x1081, X },  // Branch of Service
    { 0x0010, 0x1090, X },  // Medical Record Locator
    { 0x0010, 0x1100, X },  // Referenced Patient Photo Sequence
    { 0x0010, 0x2000, X },  // Medical Alerts
    { 0x0010, 0x2110, X },  // Allergies
    { 0x0010, 0x2150, X },  // Country of Residence
    { 0x0010, 0x2152, X },  // Region of Residence
    { 0x0010, 0x2154, X },  // Patient's Telephone Numbers
    { 0x0010, 0x2155, X },  // Patient's Telecom Information
    { 0x0010, 0x2160, X },  // Ethnic Group
    { 0x0010, 0x2180, X },  // Occupation
    { 0x0010, 0x21A0, X },  // Smoking Status
    { 0x0010, 0x21B0, X },  // Additional Patient History
    { 0x0010, 0x21C0, X },  // Pregnancy Status
    { 0x0010, 0x21D0, X },  // Last Menstrual Date
    { 0x0010, 0x21F0, X },  // Patient's Religious Preference
    { 0x0010, 0x2203, X },  // Patient's Sex Neutered (X/Z)
    { 0x0010, 0x2297, X },  // Responsible Person
    { 0x0010, 0x2299, X },  // Responsible Organization
    { 0x0010, 0x4000, X },  // Patient Comments
    { 0x0012, 0x0010, D },  // Clinical Trial Sponsor Name
    { 0x0012, 0x0020, D },  // Clinical Trial Protocol ID
    { 0x0012, 0x0021, Z },  // Clinical Trial Protocol Name
    { 0x0012, 0x0030, Z },  // Clinical Trial Site ID
    { 0x0012, 0x0031, Z },  // Clinical Trial Site Name
    { 0x0012, 0x0040, D },  // Clinical Trial Subject ID
    { 0x0012, 0x0042, D },  // Clinical Trial Subject Reading ID
    { 0x0012, 0x0050, Z },  // Clinical Trial Time Point ID
    { 0x0012, 0x0051, X },  // Clinical Trial Time Point Description
    { 0x0012, 0x0060, Z },  // Clinical Trial Coordinating Center Name
    { 0x0012, 0x0071, X },  // Clinical Trial Series ID
    { 0x0012, 0x0072, X },  // Clinical Trial Series Description
    { 0x0012, 0x0081, D },  // Clinical Trial Protocol Ethics Committee Name
    { 0x0012, 0x0082, X },  // Clinical Trial Protocol Ethics Committee Approval Number
    { 0x0018, 0x0010, Z },  // Contrast/Bolus Agent (Z/D; Type 2 in the Contrast/Bolus module)
    { 0x0018, 0x0027, X },  // Intervention Drug Stop Time
    { 0x0018, 0x0035, X },  // Intervention Drug Start Time
    { 0x0018, 0x1000, X },  // Device Serial Number (X/Z/D)
    { 0x0018, 0x1002, U },  // Device UID
    { 0x0018, 0x1004, X },  // Plate ID
    { 0x0018, 0x1005, X },  // Generator ID
    { 0x0018, 0x1007, X },  // Cassette ID
    { 0x0018, 0x1008, X },  // Gantry ID
    { 0x0018, 0x1009, X },  // Unique Device Identifier
    { 0x0018, 0x100A, X },  // UDI Sequence
    { 0x0018, 0x1012, X },  // Date of Secondary Capture
    { 0x0018, 0x1014, X },  // Time of Secondary Capture
    { 0x0018, 0x1030, X },  // Protocol Name (X/D)
    { 0x0018, 0x1042, X },  // Contrast/Bolus Start Time
    { 0x0018, 0x1043, X },  // Contrast/Bolus Stop Time
    { 0x0018, 0x1072, X },  // Radiopharmaceutical Start Time
    { 0x0018, 0x1073, X },  // Radiopharmaceutical Stop Time
    { 0x0018, 0x1078, X },  // Radiopharmaceutical Start DateTime
    { 0x0018, 0x1079, X },  // Radiopharmaceutical Stop DateTime
    { 0x0018, 0x1200, X },  // Date of Last Calibration
    { 0x0018, 0x1201, X },  // Time of Last Calibration
    { 0x0018, 0x1202, X },  // DateTime of Last Calibration
    { 0x0018, 0x1400, X },  // Acquisition Device Processing Description (X/D)
    { 0x0018, 0x2042, U },  // Target UID
    { 0x0018, 0x4000, X },  // Acquisition Comments
    { 0x0018, 0x700A, X },  // Detector ID (X/D)
    { 0x0018, 0x9074, X },  // Frame Acquisition DateTime (X/D)
    { 0x0018, 0x9151, X },  // Frame Reference DateTime (X/D)
    { 0x0018, 0x9185, X },  // Respiratory Motion Compensation Technique Description
    { 0x0018, 0x9424, X },  // Acquisition Protocol Description
    { 0x0018, 0x9516, X },  // Start Acquisition DateTime (X/D)
    { 0x0018, 0x9517, X },  // End Acquisition DateTime (X/D)
    { 0x0018, 0x9623, X },  // Functional Sync Pulse (X/D)
    { 0x0018, 0x9701, X },  // Decay Correction DateTime (X/D)
    { 0x0018, 0x9804, X },  // Exclusion Start DateTime
    { 0x0018, 0xA003, X },  // Contribution Description
    { 0x0020, 0x000D, U },  // Study Instance UID
    { 0x0020, 0x000E, U },  // Series Instance UID
    { 0x0020, 0x0010, Z },  // Study ID
    { 0x0020, 0x0052, U },  // Frame of Reference UID
    { 0x0020, 0x0200, U },  // Synchronization Frame of Reference UID
    { 0x0020, 0x3401, X },  // Modifying Device ID
    { 0x0020, 0x3403, X },  // Modified Image Date
    { 0x0020, 0x3404, X },  // Modifying Device Manufacturer
    { 0x0020, 0x3405, X },  // Modified Image Time
    { 0x0020, 0x3406, X },  // Modified Image Description
    { 0x0020, 0x4000, X },  // Image Comments
    { 0x0020, 0x9158, X },  // Frame Comments
    { 0x0020, 0x9161, U },  // Concatenation UID
    { 0x0020, 0x9164, U },  // Dimension Organization UID
    { 0x0028, 0x1199, U },  // Palette Color Lookup Table UID
    { 0x0028, 0x1214, U },  // Large Palette Color Lookup Table UID
    { 0x0028, 0x4000, X },  // Image Presentation Comments
    { 0x0032, 0x0012, X },  // Study ID Issuer
    { 0x0032, 0x0032, X },  // Study Verified Date
    { 0x0032, 0x0033, X },  // Study Verified Time
    { 0x0032, 0x0034, X },  // Study Read Date
    { 0x0032, 0x0035, X },  // Study Read Time
    { 0x0032, 0x1000, X },  // Scheduled Study Start Date
    { 0x0032, 0x1001, X },  // Scheduled Study Start Time
    { 0x0032, 0x1010, X },  // Scheduled Study Stop Date
    { 0x0032, 0x1011, X },  // Scheduled Study Stop Time
    { 0x0032, 0x1020, X },  // Scheduled Study Location
    { 0x0032, 0x1021, X },  // Scheduled Study Location AE Title
    { 0x0032, 0x1030, X },  // Reason for Study
    { 0x0032, 0x1031, X },  // Requesting Physician Identification Sequence
    { 0x0032, 0x1032, X },  // Requesting Physician
    { 0x0032, 0x1033, X },  // Requesting Service
    { 0x0032, 0x1034, X },  // Requesting Service Code Sequence
    { 0x0032, 0x1040, X },  // Study Arrival Date
    { 0x0032, 0x1041, X },  // Study Arrival Time
    { 0x0032, 0x1050, X },  // Study Completion Date
    { 0x0032, 0x1051, X },  // Study Completion Time
    { 0x0032, 0x1060, X },  // Requested Procedure Description (X/Z)
    { 0x0032, 0x1066, X },  // Reason for Visit
    { 0x0032, 0x1067, X },  // Reason for Visit Code Sequence
    { 0x0032, 0x1070, X },  // Requested Contrast Agent
    { 0x0032, 0x4000, X },  // Study Comments
    { 0x0038, 0x0004, X },  // Referenced Patient Alias Sequence
    { 0x0038, 0x0010, X },  // Admission ID
    { 0x0038, 0x0011, X },  // Issuer of Admission ID
    { 0x0038, 0x0014, X },  // Issuer of Admission ID Sequence
    { 0x0038, 0x001A, X },  // Scheduled Admission Date
    { 0x0038, 0x001B, X },  // Scheduled Admission Time
    { 0x0038, 0x001C, X },  // Scheduled Discharge Date
    { 0x0038, 0x001D, X },  // Scheduled Discharge Time
    { 0x0038, 0x001E, X },  // Scheduled Patient Institution Residence
    { 0x0038, 0x0020, X },  // Admitting Date
    { 0x0038, 0x0021, X },  // Admitting Time
    { 0x0038, 0x0030, X },  // Discharge Date
    { 0x0038, 0x0032, X },  // Discharge Time
    { 0x0038, 0x0040, X },  // Discharge Diagnosis Description
    { 0x0038, 0x0050, X },  // Special Needs
    { 0x0038, 0x0060, X },  // Service Episode ID
    { 0x0038, 0x0061, X },  // Issuer of Service Episode ID
    { 0x0038, 0x0062, X },  // Service Episode Description
    { 0x0038, 0x0064, X },  // Issuer of Service Episode ID Sequence
    { 0x0038, 0x0300, X },  // Current Patient Location
    { 0x0038, 0x0400, X },  // Patient's Institution Residence
    { 0x0038, 0x0500, X },  // Patient State
    { 0x0038, 0x4000, X },  // Visit Comments
    { 0x0040, 0x0001, X },  // Scheduled Station AE Title
    { 0x0040, 0x0002, X },  // Scheduled Procedure Step Start Date
    { 0x0040, 0x0003, X },  // Scheduled Procedure Step Start Time
    { 0x0040, 0x0004, X },  // Scheduled Procedure Step End Date
    { 0x0040, 0x0005, X },  // Scheduled Procedure Step End Time
    { 0x0040, 0x0006, X },  // Scheduled Performing Physician's Name
    { 0x0040, 0x0007, X },  // Scheduled Procedure Step Description
    { 0x0040, 0x000B, X },  // Scheduled Performing Physician Identification Sequence
    { 0x0040, 0x0010, X },  // Scheduled Station Name
    { 0x0040, 0x0011, X },  // Scheduled Procedure Step Location
    { 0x0040, 0x0012, X },  // Pre-Medication
    { 0x0040, 0x0241, X },  // Performed Station AE Title
    { 0x0040, 0x0242, X },  // Performed Station Name
    { 0x0040, 0x0243, X },  // Performed Location
    { 0x0040, 0x0244, X },  // Performed Procedure Step Start Date
    { 0x0040, 0x0245, X },  // Performed Procedure Step Start Time
    { 0x0040, 0x0250, X },  // Performed Procedure Step End Date
    { 0x0040, 0x0251, X },  // Performed Procedure Step End Time
    { 0x0040, 0x0253, X },  // Performed Procedure Step ID
    { 0x0040, 0x0254, X },  // Performed Procedure Step Description
    { 0x0040, 0x0275, X },  // Request Attributes Sequence
    { 0x0040, 0x0280, X },  // Comments on the Performed Procedure Step
    { 0x0040, 0x0554, U },  // Specimen UID
    { 0x0040, 0x0555, X },  // Acquisition Context Sequence
    { 0x0040, 0x1001, X },  // Requested Procedure ID
    { 0x0040, 0x1002, X },  // Reason for the Requested Procedure
    { 0x0040, 0x1004, X },  // Patient Transport Arrangements
    { 0x0040, 0x1005, X },  // Requested Procedure Location
    { 0x0040, 0x1010, X },  // Names of Intended Recipients of Results
    { 0x0040, 0x1011, X },  // Intended Recipients of Results Identification Sequence
    { 0x0040, 0x1101, D },  // Person Identification Code Sequence
    { 0x0040, 0x1102, X },  // Person's Address
    { 0x0040, 0x1103, X },  // Person's Telephone Numbers
    { 0x0040, 0x1104, X },  // Person's Telecom Information
    { 0x0040, 0x1400, X },  // Requested Procedure Comments
    { 0x0040, 0x2001, X },  // Reason for the Imaging Service Request
    { 0x0040, 0x2008, X },  // Order Entered By
    { 0x0040, 0x2009, X },  // Order Enterer's Location
    { 0x0040, 0x2010, X },  // Order Callback Phone Number
    { 0x0040, 0x2011, X },  // Order Callback Telecom Information
    { 0x0040, 0x2016, Z },  // Placer Order Number / Imaging Service Request
    { 0x0040, 0x2017, Z },  // Filler Order Number / Imaging Service Request
    { 0x0040, 0x2400, X },  // Imaging Service Request Comments
    { 0x0040, 0x3001, X },  // Confidentiality Constraint on Patient Data Description
    { 0x0040, 0x4023, U },  // Referenced General Purpose Scheduled Procedure Step Transaction UID
    { 0x0040, 0x4025, X },  // Scheduled Station Name Code Sequence
    { 0x0040, 0x4027, X },  // Scheduled Station Geographic Location Code Sequence
    { 0x0040, 0x4030, X },  // Performed Station Geographic Location Code Sequence
    { 0x0040, 0x4034, X },  // Scheduled Human Performers Sequence
    { 0x0040, 0x4035, X },  // Actual Human Performers Sequence
    { 0x0040, 0x4036, X },  // Human Performer's Organization
    { 0x0040, 0x4037, X },  // Human Performer's Name
    { 0x0040, 0xA027, X },  // Verifying Organization
    { 0x0040, 0xA030, D },  // Verification DateTime
    { 0x0040, 0xA073, D },  // Verifying Observer Sequence
    { 0x0040, 0xA075, D },  // Verifying Observer Name
    { 0x0040, 0xA078, X },  // Author Observer Sequence
    { 0x0040, 0xA07A, X },  // Participant Sequence
    { 0x0040, 0xA07C, X },  // Custodial Organization Sequence
    { 0x0040, 0xA088, Z },  // Verifying Observer Identification Code Sequence
    { 0x0040, 0xA123, D },  // Person Name
    { 0x0040, 0xA124, U },  // UID
    { 0x0040, 0xA171, U },  // Observation UID
    { 0x0040, 0xA172, U },  // Referenced Observation UID (Trial)
    { 0x0040, 0xA192, X },  // Observation Date (Trial)
    { 0x0040, 0xA193, X },  // Observation Time (Trial)
    { 0x0040, 0xA307, X },  // Current Observer (Trial)
    { 0x0040, 0xA352, X },  // Verbal Source (Trial)
    { 0x0040, 0xA353, X },  // Address (Trial)
    { 0x0040, 0xA354, X },  // Telephone Number (Trial)
    { 0x0040, 0xA358, X },  // Verbal Source Identifier Code Sequence (Trial)
    { 0x0040, 0xA402, U },  // Observation Subject UID (Trial)
    { 0x0040, 0xA730, X },  // Content Sequence
    { 0x0040, 0xDB0C, U },  // Template Extension Organization UID
    { 0x0040, 0xDB0D, U },  // Template Extension Creator UID
    { 0x0050, 0x001B, X },  // Container Component ID
    { 0x0050, 0x0020, X },  // Device Description
    { 0x0050, 0x0021, X },  // Long Device Description
    { 0x0062, 0x0021, U },  // Tracking UID
    { 0x0064, 0x0003, U },  // Source Frame of Reference UID
    { 0x0070, 0x0001, D },  // Graphic Annotation Sequence
    { 0x0070, 0x0084, Z },  // Content Creator's Name
    { 0x0070, 0x0086, X },  // Content Creator's Identification Code Sequence
    { 0x0070, 0x031A, U },  // Fiducial UID
    { 0x0088, 0x0140, U },  // Storage Media File-set UID
    { 0x0088, 0x0200, X },  // Icon Image Sequence
    { 0x0088, 0x0904, X },  // Topic Title
    { 0x0088, 0x0906, X },  // Topic Subject
    { 0x0088, 0x0910, X },  // Topic Author
    { 0x0088, 0x0912, X },  // Topic Keywords
    { 0x0400, 0x0100, X },  // Digital Signature UID
    { 0x0400, 0x0402, X },  // Referenced Digital Signature Sequence
    { 0x0400, 0x0403, X },  // Referenced SOP Instance MAC Sequence
    { 0x0400, 0x0404, X },  // MAC
    { 0x0400, 0x0550, X },  // Modified Attributes Sequence
    { 0x0400, 0x0561, X },  // Original Attributes Sequence
    { 0x3006, 0x0002, D },  // Structure Set Label
    { 0x3006, 0x0004, X },  // Structure Set Name
    { 0x3006, 0x0006, X },  // Structure Set Description
    { 0x3006, 0x0008, Z },  // Structure Set Date (X/Z; Type 2 in the Structure Set module)
    { 0x3006, 0x0009, Z },  // Structure Set Time (X/Z; Type 2 in the Structure Set module)
    { 0x3006, 0x0024, U },  // Referenced Frame of Reference UID
    { 0x3006, 0x0026, Z },  // ROI Name (Type 2 in the Structure Set module)
    { 0x3006, 0x0028, X },  // ROI Description
    { 0x3006, 0x0038, X },  // ROI Generation Description
    { 0x3006, 0x0085, X },  // ROI Observation Label
    { 0x3006, 0x0088, X },  // ROI Observation Description
    { 0x3006, 0x00A6, Z },  // ROI Interpreter
    { 0x3006, 0x00C2, U },  // Related Frame of Reference UID
    { 0x3008, 0x0105, X },  // Source Serial Number
    { 0x3008, 0x0250, X },  // Treatment Date
    { 0x3008, 0x0251, X },  // Treatment Time
    { 0x300A, 0x0002, D },  // RT Plan Label
    { 0x300A, 0x0003, X },  // RT Plan Name
    { 0x300A, 0x0004, X },  // RT Plan Description
    { 0x300A, 0x0006, Z },  // RT Plan Date (X/Z; Type 2 in the RT General Plan module)
    { 0x300A, 0x0007, Z },  // RT Plan Time (X/Z; Type 2 in the RT General Plan module)
    { 0x300A, 0x0013, U },  // Dose Reference UID
    { 0x300A, 0x0016, X },  // Dose Reference Description
    { 0x300A, 0x0072, X },  // Fraction Group Description
    { 0x300A, 0x00B2, Z },  // Treatment Machine Name (X/Z; Type 2 in the RT Beams module)
    { 0x300A, 0x0650, U },  // Patient Setup UID
    { 0x300A, 0x0700, U },  // Treatment Session UID
    { 0x3010, 0x0006, U },  // Conceptual Volume UID
    { 0x3010, 0x0013, U },  // Constituent Conceptual Volume UID
    { 0x3010, 0x0015, U },  // Source Conceptual Volume UID
    { 0x3010, 0x006E, U },  // Dosimetric Objective UID
    { 0x4000, 0x0010, X },  // Text Arbitrary
    { 0x4000, 0x4000, X },  // Text Comments
    { 0x4008, 0x0040, X },  // Results ID
    { 0x4008, 0x0042, X },  // Results ID Issuer
    { 0x4008, 0x0100, X },  // Interpretation Recorded Date
    { 0x4008, 0x0101, X },  // Interpretation Recorded Time
    { 0x4008, 0x0102, X },  // Interpretation Recorder
    { 0x4008, 0x0108, X },  // Interpretation Transcription Date
    { 0x4008, 0x0109, X },  // Interpretation Transcription Time
    { 0x4008, 0x010A, X },  // Interpretation Transcriber
    { 0x4008, 0x010B, X },  // Interpretation Text
    { 0x4008, 0x010C, X },  // Interpretation Author
    { 0x4008, 0x0111, X },  // Interpretation Approver Sequence
    { 0x4008, 0x0112, X },  // Interpretation Approval Date
    { 0x4008, 0x0113, X },  // Interpretation Approval Time
    { 0x4008, 0x0114, X },  // Physician Approving Interpretation
    { 0x4008, 0x0115, X },  // Interpretation Diagnosis Description
    { 0x4008, 0x0118, X },  // Results Distribution List Sequence
    { 0x4008, 0x0119, X },  // Distribution Name
    { 0x4008, 0x011A, X },  // Distribution Address
    { 0x4008, 0x0200, X },  // Interpretation ID
    { 0x4008, 0x0202, X },  // Interpretation ID Issuer
    { 0x4008, 0x0300, X },  // Impressions
    { 0x4008, 0x4000, X },  // Results Comments
    { 0xFFFA, 0xFFFA, X },  // Digital Signatures Sequence
    { 0xFFFC, 0xFFFC, X },  // Data Set Trailing Padding
  };


  bool Before(const ProfileRule& rule, uint32_t tag)
  {
    return (uint32_t(rule.group) << 16 | rule.element) < tag;
  }
}


const ProfileRule* ProfileRules(size_t& count)
{
  count = std::size(rules);
  return rules;
}


ProfileAction ProfileActionFor(uint16_t group, uint16_t element)
{
  // Private attributes, with their creators, and the retired curves.
  if ((group & 1) != 0 || (group & 0xFF00) == 0x5000)
  {
    return ProfileAction::Remove;
  }
  // Overlay Data and Overlay Comments are removed; an overlay without its
  // data would be no valid overlay, so its whole group goes.
  if ((group & 0xFF00) == 0x6000)
  {
    return ProfileAction::Remove;
  }
  const uint32_t tag = uint32_t(group) << 16 | element;
  const ProfileRule* const end = rules + std::size(rules);
  const ProfileRule* const found = std::lower_bound(rules, end, tag, Before);
  if (found != end && found->group == group && found->element == element)
  {
    return found->action;
  }
  return ProfileAction::Keep;
}
