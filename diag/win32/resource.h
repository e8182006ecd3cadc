/* Identifiers of busprobe's resources, shared by busprobe.rc, the program and its tests.
 * The string identifiers are those of diag/report/text_table.h. */
#ifndef KODR_BUSPROBE_RESOURCE_H
#define KODR_BUSPROBE_RESOURCE_H

#define IDD_BUSPROBE 102
#define IDI_KODR 128
#define IDC_REPORT_LIST 1000

#endif
