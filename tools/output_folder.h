// output_folder: the folders of a batch's outputs under its output folder (convert --out-dir
// DIR), made as they are needed, never through a link that leads out of DIR.
//
// DIR itself is the folder the user named: it is made with its parents when missing, and a
// link there is followed, as any named output's is. Under it, each folder of an output's
// path is made when missing; one that is there as a link is taken only when its real path
// lies in DIR's real path (a link an unpacked archive planted, sending the outputs
// elsewhere, refuses the outputs under it with the reason); anything else in a folder's
// place refuses them too. Nothing is made outside DIR.
//
// The folders are looked at when an output is prepared; the save that follows writes into
// them by path, so a link planted in between (by a process racing this one) is not seen.
// Threads: one object on one thread.
#pragma once

#include "ModelFileError.h"

#include <map>
#include <optional>
#include <string>

class TOutputFolders {
  public:
    // root: DIR as given (not empty).
    explicit TOutputFolders(std::string root);
    // Makes the folders between root and output (PathInFolder(root, "sub/deeper/x.pmf")).
    // Empty when output may be written, else why not: the folder in the way and "is a link
    // to /elsewhere, outside the output folder out: no output is written through it".
    std::optional<ModelFileError> Prepare(const std::string& output);

  private:
    std::string root_, realRoot_;
    std::optional<ModelFileError> rootFailure_;
    std::map<std::string, std::optional<ModelFileError>> folders_; // by path under root
    std::optional<ModelFileError> MakeFolder(const std::string& path);
};
