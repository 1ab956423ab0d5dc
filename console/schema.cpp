/*
 * Holds the set-up's whole write list as one constant array and hands it out read-only. Each Entry
 * names the file, section and key, how the value is formed (a literal, the literal after the
 * console directory, or a value taken from the host), the literal itself, and when the key is
 * written. The array is constexpr, so every string_view points into string literals that last as
 * long as the program, and entries() can return a span over it without copying. Callers walk the
 * span front to back, so moving an entry moves its key in a fresh file.
 */
#include "console/schema.h"

namespace console::schema {

namespace {

using enum File;
using enum Value;
using enum Writing;

// The maker's endpoints and the anonymous login's password, as the set-up writes them.
constexpr std::string_view kVersionService = "http://www.varnholt.example/sendinfo";
// Used only as the Config FtpHost default. It is written only when that key reads back blank, so a
// host set by hand is kept.
constexpr std::string_view kUpdateFtpHost = "ftp.varnholt.example";
// The Config SourceURL default. SourceDir carries its path as a separate literal, so changing one
// leaves the other as it is.
constexpr std::string_view kUpdateUrl = "http://www.varnholt.example/pub/update";
// Written as Config Password next to UserName anonymous, and like it only when missing.
constexpr std::string_view kSupportAddress = "support@varnholt.example";

// Entries whose Value is HostDir, LocalWait or InputMailDirectory have an empty text, because
// their value comes from the host and not from the literal. UnderConsoleDir texts begin with '/',
// so a console directory of /opt/con gives /opt/con/log for ReportDirectory. The Always entries
// (EnableTips, HTTPHost, DestDir, TempDir and the four Prepost keys) replace what stood there each
// time they are applied, so a hand edit to them does not last. HostBinding marks only Apppath and
// InputMailDirectory.
constexpr Entry kEntries[] = {
    {Settings, "General", "VarnholtPInfo", Text, "1.0", WhenMissing},
    {Settings, "General", "AttachmentsNotAllowed", Text,
     "PRETTY*.EXE,KAK.HTA,FIX200*.EXE,MINE.*,TRY*.EXE,SUPP*.EXE,THE_FLY.*,Y2K.EXE,*.VBS,*.VBE,*.JS,"
     "*.SHS",
     WhenMissing},
    {Settings, "General", "AttachmentsOfTypesForwardToAdmin", Text, "", WhenMissing},
    {Settings, "General", "DeleteMailFromUsers", Text, "", WhenMissing},
    {Settings, "General", "SendHELO", Text, "1", WhenMissing},
    {Settings, "General", "HTMLVirusStringFormat", Text, "", WhenMissing},

    {Settings, "AttachmentRemovedWarningToAdmin", "Enabled", Text, "1", WhenMissing},
    {Settings, "AttachmentRemovedWarningToAdmin", "Filename", Text, "attrem.adm", WhenMissing},
    {Settings, "AttachmentRemovedWarningToAdmin", "Subject", Text,
     "Attachments Deleted by Varnholt!", WhenMissing},
    {Settings, "AttachmentRemovedWarningToSender", "Enabled", Text, "1", WhenMissing},
    {Settings, "AttachmentRemovedWarningToSender", "Filename", Text, "attrem.snd", WhenMissing},
    {Settings, "AttachmentRemovedWarningToSender", "Subject", Text,
     "Attachments not Delivered by Varnholt!", WhenMissing},
    {Settings, "AttachmentRemovedWarningToRecipient", "Enabled", Text, "1", WhenMissing},
    {Settings, "AttachmentRemovedWarningToRecipient", "Filename", Text, "attrem.rec", WhenMissing},
    {Settings, "AttachmentRemovedWarningToRecipient", "Subject", Text,
     "Attachments Deleted by Varnholt!", WhenMissing},
    {Settings, "VirusWarningToAdmin", "Enabled", Text, "1", WhenMissing},
    {Settings, "VirusWarningToAdmin", "Filename", Text, "virwarn.adm", WhenMissing},
    {Settings, "VirusWarningToAdmin", "Subject", Text,
     "Virus Warning from Varnholt to Mail-Administrator!", WhenMissing},
    {Settings, "VirusWarningToSender", "Enabled", Text, "1", WhenMissing},
    {Settings, "VirusWarningToSender", "Filename", Text, "virwarn.snd", WhenMissing},
    {Settings, "VirusWarningToSender", "Subject", Text,
     "Virus Warning from Varnholt to Mail-Sender!", WhenMissing},
    {Settings, "VirusWarningToRecipient", "Enabled", Text, "1", WhenMissing},
    {Settings, "VirusWarningToRecipient", "Filename", Text, "virwarn.rec", WhenMissing},
    {Settings, "VirusWarningToRecipient", "Subject", Text,
     "Virus Warning from Varnholt to Mail-Recipient!", WhenMissing},
    {Settings, "ContentWarningToAdmin", "Enabled", Text, "1", WhenMissing},
    {Settings, "ContentWarningToAdmin", "Filename", Text, "conwarn.adm", WhenMissing},
    {Settings, "ContentWarningToAdmin", "Subject", Text,
     "Content Warning from Varnholt to Mail-Administrator!", WhenMissing},
    {Settings, "ContentWarningToSender", "Enabled", Text, "1", WhenMissing},
    {Settings, "ContentWarningToSender", "Filename", Text, "conwarn.snd", WhenMissing},
    {Settings, "ContentWarningToSender", "Subject", Text,
     "Content Warning from Varnholt to Mail-Sender!", WhenMissing},
    {Settings, "ContentWarningToRecipient", "Enabled", Text, "1", WhenMissing},
    {Settings, "ContentWarningToRecipient", "Filename", Text, "conwarn.rec", WhenMissing},
    {Settings, "ContentWarningToRecipient", "Subject", Text,
     "Content Warning from Varnholt to Mail-Recipient!", WhenMissing},
    {Settings, "UpdatedMessageToAdmin", "Enabled", Text, "1", WhenMissing},
    {Settings, "UpdatedMessageToAdmin", "Filename", Text, "update.adm", WhenMissing},
    {Settings, "ReservedAttachmentWarningToAdmin", "Enabled", Text, "1", WhenMissing},
    {Settings, "ReservedAttachmentWarningToAdmin", "Filename", Text, "attres.adm", WhenMissing},
    {Settings, "ReservedAttachmentWarningToAdmin", "Subject", Text,
     "Reserved Attachments found by Varnholt!", WhenMissing},
    {Settings, "ReservedAttachmentWarningToRecipient", "Enabled", Text, "1", WhenMissing},
    {Settings, "ReservedAttachmentWarningToRecipient", "Filename", Text, "attres.rec",
     WhenMissing},
    {Settings, "ReservedAttachmentWarningToRecipient", "Subject", Text,
     "Reserved Attachments found by Varnholt!", WhenMissing},

    {Settings, "General", "AttachmentsAllowed", Text, "", WhenMissing},
    {Settings, "General", "StripDOCSOfMacros", Text, "0", WhenMissing},
    {Settings, "General", "Action", Text, "0", WhenMissing},
    {Settings, "General", "MaxReportSize", Text, "100", WhenMissing},
    {Settings, "General", "ScanType", Text, "0", WhenMissing},
    {Settings, "General", "DocumentTypes", Text, "*.doc,*.xls,*.dot,*.xla", WhenMissing},
    {Settings, "General", "ReservedAttachments", Text, "", WhenMissing},
    {Settings, "General", "CreateProcessNowsem", Text, "0", WhenMissing},
    {Settings, "General", "HideVarnholtServiceWindow", Text, "1", WhenMissing},
    {Settings, "General", "EnableTips", Text, "1", Always},

    {HostSettings, "Prepost", "LocalProcess", UnderConsoleDir, "/zeskavor.exe", Always},
    {HostSettings, "Prepost", "LocalWait", LocalWait, "", Always},
    {HostSettings, "Prepost", "LocalDontExecute", Text, "No", Always},
    {HostSettings, "Prepost", "LocalForceTerminate", Text, "No", Always},

    {Settings, "General", "InputMailDirectory", InputMailDirectory, "", HostBinding},

    {Dispatcher, "Varnholt", "Program", UnderConsoleDir, "/Varnholt.exe", WhenMissing},

    {Settings, "general", "Apppath", HostDir, "", HostBinding},
    {Settings, "General", "QuarantineDirectory", UnderConsoleDir, "/Quarant", WhenMissing},
    {Settings, "General", "ReportDirectory", UnderConsoleDir, "/log", WhenMissing},
    {Settings, "General", "DisplaySplash", Text, "1", WhenMissing},
    {Settings, "General", "RecipientAddressField", Text, "X-QLRcpt-To", WhenMissing},
    {Settings, "General", "DoNotScanMailsToUser", Text, "", WhenMissing},
    {Settings, "General", "DoNotScanMailsFromUser", Text, "", WhenMissing},
    {Settings, "General", "OpenDelay", Text, "5", WhenMissing},
    {Settings, "General", "DoNotScanMULTIPOP", Text, "0", WhenMissing},
    {Settings, "General", "DoNotScanMailsToDomains", Text, "", WhenMissing},
    {Settings, "General", "QuarantineReservedAttachments", Text, "0", WhenMissing},

    {Settings, "Config", "HTTPHost", Text, kVersionService, Always},
    {Settings, "Config", "CheckInterval", Text, "3", WhenMissing},
    {Settings, "General", "BackGroundScanningOnlyFor", Text,
     "*.COM,*.EXE,*.MDB,*.DO?,*.XL?,*.HTA,*.HTM,*.HTML,*.RTF,*.PPT,*.WBK,WINMAIL.DAT", WhenMissing},
    {Settings, "Config", "FtpHost", Text, kUpdateFtpHost, WhenMissing},
    {Settings, "Config", "FtpPort", Text, "21", WhenMissing},
    {Settings, "Config", "SourceURL", Text, kUpdateUrl, WhenMissing},
    {Settings, "Config", "SourceDir", Text, "/pub/update", WhenMissing},
    {Settings, "Config", "DestDir", UnderConsoleDir, "/AVPLite", Always},
    {Settings, "Config", "TempDir", UnderConsoleDir, "/FTPTemp", Always},
    {Settings, "Config", "LogfilePath", UnderConsoleDir, "/log", WhenMissing},
    {Settings, "Config", "UserName", Text, "anonymous", WhenMissing},
    {Settings, "Config", "Password", Text, kSupportAddress, WhenMissing},
    {Settings, "Config", "ConnectViaProxy", Text, "0", WhenMissing},
    {Settings, "Config", "DownloadType", Text, "2", WhenMissing},
    {Settings, "Config", "AutomaticDownload", Text, "1", WhenMissing},
    {Settings, "Config", "VersionRequestTime", Text, "1440", WhenMissing},

    {Settings, "FTP", "FTPProxyUserName", Text, "anonymous", WhenMissing},
    {Settings, "FTP", "FTPProxyPassword", Text, "kelpturn", WhenMissing},
    {Settings, "FTP", "FTPProxyPort", Text, "21", WhenMissing},
    {Settings, "HTTP", "HTTPProxyPort", Text, "80", WhenMissing},

    {Settings, "ZipUnzip", "CompressOutgoingAttachments", Text, "0", WhenMissing},
    {Settings, "ZipUnzip", "UnCompressIncomingZip", Text, "0", WhenMissing},
    {Settings, "ZipUnzip", "UnCompressLocalMails", Text, "1", WhenMissing},
    {Settings, "ZipUnzip", "MinCompressionPercentage", Text, "25", WhenMissing},
    {Settings, "ZipUnzip", "CompressIfAttachmentsSizeTotalAbove", Text, "50", WhenMissing},
    {Settings, "ZipUnzip", "CompressionMethod", Text, "9", WhenMissing},
    {Settings, "ZipUnZip", "DoNotCompressAttachmentsOfExtensions", Text, "", WhenMissing},
    {Settings, "ZipUnZip", "PredefinedExtensions", Text,
     "*.Zip,*.Arj,*.Cab,*.Gz,*.Tgz,*.tar,*.Lha,*.Lzh,*.Ice,*.Rar,*.Ddi,*.Tdi,*.Img,*.Jpg,*.Gif,"
     "*.Jpeg,*.Mpeg,*.Mpg",
     WhenMissing},
    {Settings, "General", "DisclaimerEnabled", Text, "0", WhenMissing},
    {Settings, "ZipUnZip", "SelfExtracting", Text, "0", WhenMissing},
};

}  // namespace

// The span covers the whole array in declaration order. Its elements are const, so no caller can
// alter the defaults, and it stays valid after the call because the array has static storage.
std::span<const Entry> entries() { return kEntries; }

}  // namespace console::schema
