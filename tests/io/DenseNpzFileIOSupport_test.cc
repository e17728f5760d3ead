/*
 * Pins how a dense matrix is read from .npz archives: which archives give their matrix, and the
 * exact error text of those that are refused. The readable fixtures hold one and the same 2 x 3
 * matrix, so a test only names a file and compares the result with that matrix, or the message
 * with a known text. The function named in an expected error tells the stage that refused:
 * ReadNextNpzFileHeader for what the ZIP headers already show, NpzInflatingStream for what comes
 * out only while a member is inflated, and ReadMatrixFromNpzFile for an archive with the wrong
 * number of arrays.
 */
#include "io/DenseNpzFileIOSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/DenseMatrixIO.h"
#include "io/io_test_util.h"
#include "support/source_message.h"

namespace tarnella::matrixio {
namespace {

using testing::ExpectErrorChain;
using testing::ScratchDir;

// Made by tests/data/io/npz/make_npz_fixtures.py; the dense archives hold D below.
std::string NpzFixture(const std::string& name) {
  return std::string(TARNELLA_TEST_DATA_DIR) + "/io/npz/" + name;
}

// The six values are exact in float as well as in double (5.75 is 23/4), so the tests may compare
// with == whichever type the file stores and whichever type is asked for. As float64 they take 6 *
// 8 = 48 bytes, the data size that the expected messages count with.
template <typename T>
RowMajorMatrix<T> D() {
  RowMajorMatrix<T> d(2, 3);
  d << T(0.5), T(-1.25), T(3.0), T(40.0), T(5.75), T(-6.0);
  return d;
}

// np.savez and np.savez_compressed, float64 and float32, C and Fortran order, zipfile's ZIP64 forms
// (its extra field on a small member, and the 0xffffffff sizes of a member over 4 GiB), and both
// savers writing to a stream that cannot seek back (the sizes in a data descriptor after the data).
TEST(ReadMatrixFromNpzFile, ReadsTheOneArrayOfNumpysArchives) {
  // Each archive is read as both types, so a float64 file is also narrowed and the float32 file
  // also widened, and neither may change a value.
  for (const char* name :
       {"dense_f8.npz", "dense_f8_compressed.npz", "dense_f4_compressed.npz",
        "dense_f8_fortran_compressed.npz", "dense_zip64_compressed.npz", "dense_zip64_large_form.npz",
        "dense_f8_streamed.npz", "dense_f8_compressed_streamed.npz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadMatrixFromNpzFile<double>(NpzFixture(name)), D<double>());
    EXPECT_EQ(ReadMatrixFromNpzFile<float>(NpzFixture(name)), D<float>());
  }
}

// The loader takes an .npz where it takes any dense file, by either spelling of the extension, and
// nests the reader's errors as it nests the others'.
TEST(ReadMatrixFromNpzFile, IsReadWhereADenseFileIsRead) {
  // The upper-case spelling exists only as a copy in the scratch directory, so both names lead to
  // the same bytes and a difference in the result can come only from the extension.
  ScratchDir dir;
  const std::string upper = dir.File("m.NPZ");
  std::filesystem::copy_file(NpzFixture("dense_f8_compressed.npz"), upper);
  for (const std::string& name : {NpzFixture("dense_f8_compressed.npz"), upper}) {
    SCOPED_TRACE(name);
    // The arguments after the name carry neither data nor a shape, so the 2 x 3 result has to come
    // from the archive.
    EXPECT_EQ(LoadDenseMatrixFromFileOrRamOrMakeRandom<double>(name.c_str(), nullptr, false, 0, 0),
              D<double>());
  }
  const std::string bomb = NpzFixture("dense_bomb.npz");
  // Levels are listed from the outermost inwards: the loader's own message with the file, then the
  // reason found while inflating, then the advice on how to save the array. The limit of 176 bytes
  // is the 128 of the .npy header plus the 48 of the data.
  ExpectErrorChain(
      [&] { LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(bomb.c_str(), nullptr, false, 0, 0); },
      {{"LoadDenseMatrixFromFileOrRamOrMakeRandom", "Problems opening file '" + bomb + "'."},
       {"NpzInflatingStream",
        "The .npz member 'arr_0.npy' of file '" + bomb +
            "' inflates past the 176 bytes its headers declare; the archive is damaged or crafted "
            "(a zip bomb) and is not read further."},
       {"",
        "Save one 2-D array with numpy.savez(path, a), or the array alone with numpy.save(path, a) as "
        ".npy."}});
}

// Every defect is named with the file and the member; D's member declares 128 header and 48 data bytes.
TEST(ReadMatrixFromNpzFile, RefusesMembersThatDoNotInflateToWhatTheirHeadersDeclare) {
  struct Case {
    const char* file;
    const char* function;
    std::string text;  // after "The .npz member 'arr_0.npy' of file '<path>' "
  };
  // The sizes lie on both sides of the declared 176: one member goes on past it, another ends at
  // 160, which is two float64 values short. The CRC case differs in the last hex digit only (eb
  // against ea), so the whole checksum has to be compared, and both values have to appear in the
  // message.
  for (const Case& c : std::vector<Case>{
           {"dense_bomb.npz", "NpzInflatingStream",
            "inflates past the 176 bytes its headers declare; the archive is damaged or crafted (a zip bomb) "
            "and "
            "is not read further."},
           {"dense_inflates_short.npz", "NpzInflatingStream",
            "inflates to 160 bytes, fewer than the 176 its headers declare; the archive is damaged."},
           {"dense_deflate_cut.npz", "NpzInflatingStream",
            "is cut short: its 45 compressed bytes end before the deflate data do."},
           {"dense_bad_crc.npz", "NpzInflatingStream",
            "fails its CRC-32 check (the archive says 38cb69eb, the data give 38cb69ea); the archive is "
            "damaged."},
           {"dense_damaged_deflate.npz", "NpzInflatingStream",
            "holds damaged compressed data (zlib: invalid block type)."},
       }) {
    SCOPED_TRACE(c.file);
    const std::string file = NpzFixture(c.file);
    // The archives are read as float although the values they declare are float64, so the refusal
    // has to come through the narrowing path unchanged.
    EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromNpzFile<float>(file), std::runtime_error, c.function,
                                "The .npz member 'arr_0.npy' of file '" + file + "' " + c.text);
  }
}

TEST(ReadMatrixFromNpzFile, RefusesArchivesItCannotTakeAsOneArray) {
  struct Case {
    const char* file;
    const char* function;
    std::string text;  // "{}" stands for the file's path
  };
  // Both refusals by number of arrays end in this text, so it is written once. It also points the
  // owner of a SciPy sparse archive to the right reader, because such a file is a valid .npz that
  // merely holds several arrays.
  const std::string one_array =
      "; a dense matrix is read from an archive of one array, as np.savez(file, matrix) or "
      "np.savez_compressed(file, matrix) writes it. A SciPy sparse matrix (scipy.sparse.save_npz) is read "
      "where a sparse matrix is read.";
  // These are refused before any matrix data are used. For the impossible ratio, deflate yields at
  // most about 1032 bytes for each compressed one, so 64 bytes can give some 66,000 and never the
  // declared 1073741824; refusing on the header alone avoids reserving memory for the claim.
  for (const Case& c : std::vector<Case>{
           {"dense_two_arrays.npz", "ReadMatrixFromNpzFile",
            "The .npz file '{}' holds 2 arrays ('arr_0.npy', 'arr_1.npy')" + one_array},
           {"csr_f8_compressed.npz", "ReadMatrixFromNpzFile",
            "The .npz file '{}' holds 5 arrays ('indices.npy', 'indptr.npy', 'format.npy', 'shape.npy', "
            "'data.npy')" +
                one_array},
           {"dense_truncated.npz", "ReadNextNpzFileHeader",
            "An .npz member 'arr_0.npy' of 91 bytes runs past the end of the npz stream, which has 1 bytes "
            "left."},
           {"dense_impossible_ratio.npz", "ReadNextNpzFileHeader",
            "An .npz member 'arr_0.npy' of 64 compressed bytes declares 1073741824 inflated bytes, more than "
            "deflate can produce from them; the archive is damaged or crafted."},
           {"dense_bzip2.npz", "ReadNextNpzFileHeader",
            "An .npz member 'arr_0.npy' is compressed with bzip2 (ZIP method 12), which cannot be read: only "
            "stored and deflated members are. Save the arrays again with np.savez or np.savez_compressed, or "
            "scipy.sparse.save_npz(file, matrix) with compressed=True or compressed=False."},
           // np.savez's member with its compressed size made 8 bytes short of its 176.
           {"dense_stored_sizes_differ.npz", "ReadNextNpzFileHeader",
            "An .npz member 'arr_0.npy' is stored (ZIP method 0, not compressed), yet its headers give it 168 "
            "compressed and 176 uncompressed bytes, which for a stored member are the same; the archive is "
            "damaged. Save the arrays again with np.savez or np.savez_compressed, or "
            "scipy.sparse.save_npz(file, matrix)."},
           // np.savez_compressed to a stream: D deflates to 91 bytes, CRC-32 38cb69ea.
           {"dense_streamed_bad_descriptor.npz", "ReadNextNpzFileHeader",
            "The data descriptor after the .npz member 'arr_0.npy' does not repeat what the archive's central "
            "directory gives the member (CRC-32 38cb69ea, 91 compressed and 176 uncompressed bytes); the "
            "archive is damaged."},
           {"dense_streamed_not_in_directory.npz", "ReadNextNpzFileHeader",
            "An .npz member 'arr_0.npy' is written with a data descriptor (general purpose flag bit 3), so its "
            "local header gives no sizes, and the archive's central directory, which gives them, has no entry "
            "for it; the archive is damaged or cut short."},
           {"dense_streamed_no_directory.npz", "ReadNextNpzFileHeader",
            "An .npz member 'arr_0.npy' is written with a data descriptor (general purpose flag bit 3), so its "
            "local header gives no sizes, and the archive's central directory, which gives them, has no entry "
            "for it; the archive is damaged or cut short."},
       }) {
    SCOPED_TRACE(c.file);
    const std::string file = NpzFixture(c.file);
    std::string text = c.text;
    // Only the texts that name the file hold the placeholder, and they hold it once, so replacing
    // the first match is enough; the header reader's texts speak of the stream and pass through
    // unchanged.
    if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, file);
    EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromNpzFile<double>(file), std::runtime_error, c.function, text);
  }
}

}  // namespace
}  // namespace tarnella::matrixio
