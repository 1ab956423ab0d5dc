// The standard 68-byte antivirus test file, assembled at run time so that no file of the tree
// holds it whole.
#pragma once

#include <string>

namespace testing_eicar {

inline std::string eicar_test_file() {
    std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
    s += "EICAR-STANDARD-";
    s += "ANTIVIRUS-TEST-FILE!$H+H*";
    return s;
}

}  // namespace testing_eicar
