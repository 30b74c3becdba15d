import type { GoToOptions, HTTPResponse, Page } from "puppeteer-core";

export declare function firstVisit(page: Page, url: string, options?: GoToOptions): Promise<HTTPResponse | null>;
