// Test records of the learning workspace: a plan module with the fields tests rarely care about
// filled in.
import type { PlanModule, PlanStatus } from '../workspace';

export function plan_module(moduleId: number, status: PlanStatus, fields: Partial<PlanModule> = {}): PlanModule {
  return {
    moduleId,
    title: `M${moduleId}`,
    learningObjective: '',
    requiresWebResearch: false,
    visualType: 'MERMAID_DIAGRAM',
    visualSpec: '',
    checkpointQuiz: [],
    status,
    ...fields,
  };
}
