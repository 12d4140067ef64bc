// The message text of every code.
#include "frame/frame.hpp"

namespace reclib {

// Maps a status to fixed English text by its exact value, sign included: 204 is a missing key,
// while -204 is a failed reposition. Every path returns a string literal, so the result is never
// null, stays valid for the whole run, and must be neither freed nor written to.
const char* message(Status c) {
  switch (c) {
    // Warnings are the positive codes, 201 to 211 without a gap. Callers that test for a status
    // below zero let them through as success, so a condition that has to stop such a caller needs
    // a negative code.
    case 211: return "WARNING - object already exists";
    case 210: return "WARNING - function not supported";
    case 209: return "WARNING - partial memory allocation";
    case 208: return "WARNING - file I/O not buffered";
    case 207: return "WARNING - file length is incorrect";
    case 206: return "WARNING - numeric field rounded";
    case 205: return "WARNING - data field truncated";
    case 204: return "WARNING - could not find key in index file";
    case 203: return "WARNING - no more keys";
    case 202: return "WARNING - file is empty";
    case 201: return "WARNING - record read is marked deleted";
    // Zero is plain success and the only text without a WARNING or ERROR prefix apart from the
    // default.
    case 0: return "No error or warnings";
    // Errors run from -201 to -261 without a gap. The prefix in the text repeats what the sign
    // says, so a new case has to keep the two in step. The order of the cases has no effect on the
    // result.
    case -201: return "ERROR - file write failure";
    case -202: return "ERROR - file read failure";
    case -203: return "ERROR - memory allocation error";
    case -204: return "ERROR - file pointer reposition failed";
    case -205: return "ERROR - file not found";
    case -206: return "ERROR - file corrupted";
    case -207: return "ERROR - bad user specified key expression";
    case -208: return "ERROR - no handles available";
    case -209: return "ERROR - no index pages loaded";
    case -210: return "ERROR - index page was not loaded";
    case -211: return "ERROR - file close failure";
    case -212: return "ERROR - invalid command";
    case -213: return "ERROR - invalid handle number";
    case -214: return "ERROR - invalid filename";
    case -215: return "ERROR - invalid date";
    case -216: return "ERROR - invalid time";
    // The table is shared beyond the index code: memo, date, field and table header errors have
    // their texts here too, so a number taken for one use is taken for all.
    case -217: return "ERROR - file not in memo format";
    case -218: return "ERROR - invalid dBaseIII version";
    case -219: return "ERROR - file header length error";
    case -220: return "ERROR - last file change date in error";
    case -221: return "ERROR - parameter address NULL";
    case -222: return "ERROR - invalid key type";
    case -223: return "ERROR - invalid key length";
    case -224: return "ERROR - item length incorrect";
    case -225: return "ERROR - invalid root page";
    case -226: return "ERROR - bad maximum number of keys per page";
    case -227: return "ERROR - invalid number of fields";
    case -228: return "ERROR - field name invalid";
    case -229: return "ERROR - bad field length";
    case -230: return "ERROR - decimal places parameter invalid";
    case -231: return "ERROR - invalid field type";
    case -232: return "ERROR - invalid record length";
    case -233: return "ERROR - bad data";
    case -234: return "ERROR - memo soft line length invalid";
    case -235: return "ERROR - MDX flag in DBF file invalid";
    case -236: return "ERROR - file open for reading only";
    case -237: return "ERROR - file locking violation";
    case -238: return "ERROR - sharing buffer overflow";
    case -239: return "ERROR - path not found";
    case -240: return "ERROR - access to file denied";
    case -241: return "ERROR - invalid access code";
    case -242: return "ERROR - file must be locked first";
    case -243: return "ERROR - diskette changed";
    case -244: return "ERROR - bad minimum number of keys per page";
    case -245: return "ERROR - some files remain open";
    case -246: return "ERROR - could not open the file";
    case -247: return "ERROR - flush to disk failure";
    case -248: return "ERROR - invalid tag handle";
    case -249: return "ERROR - invalid page size in blocks";
    case -250: return "ERROR - invalid tag name";
    case -251: return "ERROR - invalid page offset adder";
    case -252: return "ERROR - invalid maximum number of tag table elements";
    case -253: return "ERROR - bad tag table element length";
    case -254: return "ERROR - invalid tag count";
    case -255: return "ERROR - unknown key format switches";
    case -256: return "ERROR - unknown switch error";
    case -257: return "ERROR - tag in use";
    case -258: return "ERROR - Windows GlobalLock error";
    case -259: return "ERROR - Windows Task lookup Failed";
    case -260: return "ERROR - internal lock buffer overflow";
    case -261: return "ERROR - internal lock buffer underflow";
    // Catches whatever has no case, such as 5, -200, 212 or -262. A code added elsewhere without a
    // line here still compiles and gets this text, which does not show the number, so a caller
    // that needs it must report the status as well.
    default: return "Unknown error or warning code";
  }
}

}  // namespace reclib
