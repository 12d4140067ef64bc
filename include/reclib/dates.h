/* Dates and times: fifteen date styles, date texts, day numbers, weekdays, times of day.
 *
 * Date styles (the text form and its length):
 *    1 mm/dd/yy (8)     2 mm/dd/yyyy (10)   3 yyyy/ddd (8)      4 yyyymmdd (8)    5 ddmmyy (6)
 *    6 dd.mm.yy (8)     7 dd.mm.yyyy (10)   8 dd/mm/yy (8)      9 dd/mm/yyyy (10)
 *   10 dd/mm/yy (8)    11 dd/mm/yyyy (10)  12 dd-mm-yy (8)     13 dd-mm-yyyy (10)
 *   14 yy.mm.dd (8)    15 yyyy.mm.dd (10)
 * Time styles: 1 hh:mm:ss (8), 2 hhmm (4).
 *
 * A day number counts days from 1 January of year 1 (day 1) to 31 December 9999 (day 3652059);
 * its weekday is day number mod 7 with 0 = Sunday. Every call returns 0 or a warning on success
 * and a negative code on failure, and leaves it as the task's error code (DBISLEAPYEAR excepted).
 * Output buffers: a date text needs DB_DATE_TEXT_SIZE bytes, a time text DB_TIME_TEXT_SIZE,
 * a weekday or month name DB_DATE_NAME_SIZE, a style name DB_DATE_STYLE_NAME_SIZE.
 */
#ifndef RECLIB_DATES_H
#define RECLIB_DATES_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DB_DATE_TEXT_SIZE 11       /* "dd/mm/yyyy" and its terminator */
#define DB_TIME_TEXT_SIZE 9        /* "hh:mm:ss" and its terminator */
#define DB_DATE_NAME_SIZE 10       /* "September", "Wednesday" and the terminator */
#define DB_DATE_STYLE_NAME_SIZE 23 /* "Gregorian (mm/dd/yyyy)" and its terminator */
#define DB_MAX_DAY_NUMBER 3652059

/* Default date style of the task. */
RECLIB_API int16_t DBSETDEFAULTDATESTYLE(int16_t style);
RECLIB_API int16_t DBGETDEFAULTDATESTYLE(int16_t *style, char *name);

/* Today. */
RECLIB_API int16_t DBGETDATE3(int16_t *year, int16_t *month, int16_t *day, int16_t *weekday);
RECLIB_API int16_t DBGETDATESTR(char *text, int16_t style);

/* Year, month, day and day numbers. */
RECLIB_API int16_t DBDATE3TOSTR(char *text, int16_t style, int16_t year, int16_t month,
                                int16_t day);
RECLIB_API int16_t DBDATE3TOLONG(int32_t *day_number, int16_t year, int16_t month, int16_t day);
RECLIB_API int16_t DBLONGDATETO3(int16_t *year, int16_t *month, int16_t *day, int32_t day_number);
RECLIB_API int16_t DBLONGDATETOSTR(char *text, int16_t style, int32_t day_number);
RECLIB_API int16_t DBLONGDATETODAYOFWEEK(int16_t *weekday, int32_t day_number);

/* Date texts; an empty or all-space text gives the warning 202 and zero outputs. */
RECLIB_API int16_t DBSTRDATETO3(int16_t *year, int16_t *month, int16_t *day, const char *text,
                                int16_t style);
RECLIB_API int16_t DBSTRDATETOLONG(int32_t *day_number, const char *text, int16_t style);
RECLIB_API int16_t DBSTRDATETOINTDAYWEEK(int16_t *weekday, const char *text, int16_t style);
RECLIB_API int16_t DBSTRDATETODAYOFWEEK(char *name, const char *text, int16_t style);
RECLIB_API int16_t DBSTRDATETOMONTH(char *name, const char *text, int16_t style);
RECLIB_API int16_t DBCONVERTDATESTR(char *out, int16_t out_style, const char *in,
                                    int16_t in_style);
RECLIB_API int16_t DBDAYSBETWEENSTR(int32_t *days, const char *first, int16_t first_style,
                                    const char *second, int16_t second_style);
RECLIB_API int16_t DBISSTRLEAPYEAR(const char *text, int16_t style);
RECLIB_API int16_t DBDAYSINMONTHSTR(int16_t *days, const char *text, int16_t style);
RECLIB_API int16_t DBISVALIDDATESTR(const char *text, int16_t style);

/* Names and calendar facts. */
RECLIB_API int16_t DBDAYOFWEEK(char *name, int16_t weekday);
RECLIB_API int16_t DBMONTHTOSTR(char *name, int16_t month);
RECLIB_API int16_t DBISLEAPYEAR(int16_t year);
RECLIB_API int16_t DBDAYSINMONTH(int16_t *days, int16_t year, int16_t month);

/* Times of day. */
RECLIB_API int16_t DBGETTIME3(int16_t *hour, int16_t *minute, int16_t *second,
                              int16_t *hundredths);
RECLIB_API int16_t DBGETTIMESTR(char *text, int16_t style);
RECLIB_API int16_t DBTIME3TOSTR(char *text, int16_t style, int16_t hour, int16_t minute,
                                int16_t second);
RECLIB_API int16_t DBSTRTIMETO3(int16_t *hour, int16_t *minute, int16_t *second, const char *text,
                                int16_t style);
RECLIB_API int16_t DBISVALIDTIMESTR(const char *text, int16_t style);
RECLIB_API int16_t DBSECONDSBETWEENSTR(int32_t *seconds, const char *first, int16_t first_style,
                                       const char *second, int16_t second_style);

#ifdef __cplusplus
}
#endif

#endif
