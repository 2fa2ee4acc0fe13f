#include "services/crash/kit/MDYPackageReportOperation.h"

#include "services/crash/kit/MDYPackageReader.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"
#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBROutputStream.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FilePath.h"

#include <cstdio>

bool MDYPackageReportOperation::compressData(const platform::Data& data, const std::string& path)
{
    if (data.empty())
        return false;
    const std::optional<platform::Data> compressed = tbx_dataByGzippingData(data);
    if (!compressed) {
        MDYLog(MDYLogLevelError, "Error: unable to compress data for %s\n", path.c_str());
        return false;
    }
    // Written under a new temporary name and renamed into place: a link planted at the copy's name
    // is replaced, never written through.
    const platform::Result<void> written = platform::FileManager::defaultManager()->writeFileAtomically(path, *compressed, 0600);
    if (!written)
        MDYLog(MDYLogLevelError, "Error: unable to write the compressed file %s\n", path.c_str());
    return written.ok();
}

bool MDYPackageReportOperation::encode(HBRMultipartMimeStreamEncoder& encoder, const platform::Data& data,
    const std::string& path)
{
    if (path.empty()) {
        MDYLog(MDYLogLevelError, "Error: path is invalid\n");
        return false;
    }
    const std::string fieldName = platform::lastPathComponent(path);
    const std::string suffix(MDYPackagePart::kCompressedSuffix);
    const std::string compressedPath = path + suffix;
    if (compressData(data, compressedPath))
        return encoder.addFile(compressedPath, fieldName + suffix, MDYPackagePart::kCompressedType, fieldName);
    MDYLog(MDYLogLevelError, "Error: compression failed for %s\n", fieldName.c_str());
    return encoder.addFile(path, fieldName, MDYPackagePart::kPlainType, fieldName);
}

void MDYPackageReportOperation::main()
{
    finalPath_.reset();
    const std::string boundary = HBRMultipartMimeStreamEncoder::generateBoundary();
    const std::string packagePath = packagedPathWithName(boundary);
    const std::string temporaryPath = fileManager_->packageTemporaryPath(boundary);
    const std::optional<std::string> APIKey = report_->APIKey();
    const std::string identifier = report_->identifier();

    auto encoder = HBRMultipartMimeStreamEncoder::encoderWithStream(std::make_shared<HBRFileOutputStream>(temporaryPath), boundary);
    if (!encoder)
        return;
    const bool written = encoder->encode([&] {
        if (APIKey)
            encoder->addValue(*APIKey, MDYPackagePart::kAPIKeyField);
        encoder->addValue(identifier, MDYPackagePart::kReportIdentifierField);
        fileManager_->enumerateFilesInDirectory(reportPath(), [&](const std::string& path, const std::string& extension) {
            if (isCancelled() || extension == MDYPackagePart::kCompressedSuffix.substr(1))
                return;
            // What is no file of the kit's, and a crash, exception or error record with no whole
            // line, is set aside with one line and left out; anything else is sent as it is.
            const platform::Result<platform::Data> contents = MDYInternalReport::contentsOfReportFile(path);
            if (!contents) {
                MDYLog(MDYLogLevelError, "Error: unable to read data for compression: %s\n", platform::lastPathComponent(path).c_str());
                return;
            }
            if (MDYInternalReport::setAsideUnlessWhole(path, *contents) || contents->empty())
                return;
            encode(*encoder, *contents, path);
        });
    });
    // The stream's close flushed the package to the disk before it took its temporary name, so it
    // survives a power cut once renamed.
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    const std::string marker = reportPath() + "/" + kMDYPackageMarkerName;
    // Held before it takes its name: a process starting beside this one never finds it in
    // "prepared" unheld, so never sends it too.
    MDYRunLock claim = written && !isCancelled() ? MDYRunLock::tryHold(temporaryPath) : MDYRunLock();
    if (!claim.held() || !files->writeFileAtomically(marker, platform::lastPathComponent(packagePath), 0600)) {
        (void)files->removeItemAtPath(temporaryPath);
        return;
    }
    if (platform::Container::renameItem(temporaryPath, packagePath) != 0) {
        // A marker naming a package that is not there would pass the report for one already sent.
        (void)files->removeItemAtPath(marker);
        (void)files->removeItemAtPath(temporaryPath);
        return;
    }
    finalPath_ = packagePath;
    claim_ = std::move(claim);
}
