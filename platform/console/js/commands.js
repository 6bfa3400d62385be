// The integer commands of the service's "Command" input, by name: the
// console's copy of protocol/CommandCode.h (its enumerators without the
// leading k). A test compares the two, so a number changed on one side
// fails the build's tests.

export const CommandCode = Object.freeze({
  DeleteService: 2,
  PauseService: 3,
  PauseAllServices: 4,
  ResumeService: 5,
  ResumeAllServices: 6,
  ResetService: 7,
  ResetAllServices: 8,
  NoOperation9: 9,
  NoOperation10: 10,
  GetRoutingTemplateInfo: 11,
  GetVirtualHostInfo: 12,
  GetServiceStatus: 13,
  GetServicePID: 14,
});
